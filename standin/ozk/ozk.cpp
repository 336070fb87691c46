// Stand-in of the archive module "ozk" (its in-memory archive: ozk_archive.cpp). As the entry
// library (the archive build tool) it loads the game library and the presentation, and its run does
// nothing and succeeds. Its current build rule comes from the option standin-ozk-rule (or a test
// hook).
#include <cstring>

#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "standin/ozk/ozk_hooks.h"
#include "standin/common/summary_line.h"

COMMAND_OPTION_STATIC(standin_ozk_option_rule, 0, "standin-ozk-rule",
                      "Current build rule of the ozk stand-in", 0, 1, COMMAND_OPTION_STRING);
// Read by the facilitator, which hands its values on to the asset build command.
COMMAND_OPTION_STATIC(standin_ozk_option_endings, 0, "ozk-only-include-files-with-ending",
                      "Archive only files whose names end with one of these texts", 0, 64,
                      COMMAND_OPTION_STRING);

namespace {

const char* const g_tool_dependencies[] = {"game", "playfront", nullptr};
const char* g_rule_override;
bool g_rule_overridden;

i32 ozk_entry(i32, char**) {
    return 0;
}

bool is_entry_library() {
    return g_core != nullptr && g_core->entry_library != nullptr &&
           std::strcmp(g_core->entry_library, "ozk") == 0;
}

} // namespace

KM_EXPORT const char* ozk_get_current_build_rule_command(void);

KM_EXPORT void km_init(u64, u8, const char* const** dependencies) {
    if (!is_entry_library()) return;
    *dependencies = g_tool_dependencies;
    g_core->entry = ozk_entry;
}

namespace {

// The rule is read under the command options' lock (recursive): tried at an end by the bound.
bool print_summary(bool at_bound) {
    standin_ozk_stats stats{};
    if (!ozk_archive_stats(&stats, at_bound)) return false;
    standin_summary_thread_mutex options{g_core != nullptr ? g_core->option_mutex : nullptr};
    const standin_summary_lock lock(options, at_bound);
    if (!lock.held()) return false;
    const char* rule = ozk_get_current_build_rule_command();
    standin_summary_line("STANDIN ozk: rule=%s archives=%lu live=%lu mounts=%lu index_calls=%lu reads=%lu "
                         "archive_files=%lu rereads=%lu status_checks=%lu\n",
                         rule != nullptr ? rule : "none", stats.archives_created, stats.archives_live,
                         stats.mounts, stats.index_calls, stats.reads, stats.archive_files, stats.rereads,
                         stats.status_checks);
    return true;
}

} // namespace

KM_EXPORT u64 km_fini(u8) {
    print_summary(false);
    return 0;
}

KM_EXPORT const char* standin_summary_at_bound() {
    return print_summary(true) ? nullptr : "ozk";
}

KM_EXPORT const char* ozk_get_current_build_rule_command(void) {
    if (g_rule_overridden) return g_rule_override;
    const char* rule = nullptr;
    if (!command_option_try_get_string(&standin_ozk_option_rule, &rule)) return nullptr;
    return rule;
}

// Tests: the rule to report from now on (null: none), in place of the option.
KM_EXPORT void standin_ozk_set_rule(const char* rule) {
    g_rule_override = rule;
    g_rule_overridden = true;
}
