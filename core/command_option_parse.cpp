// The argument parser: command line words, argument files and the optional settings file.
#include <cstring>

#include "core/command_option.h"
#include "km_sys/filesystem.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/process.h"

namespace {

struct parse_source {
    bool lenient;
    bool from_optional_file;
    const char* file_name;  // the optional file being read, for reports; null on the command line
};

// Errors in words from an optional argument file (the game's own settings file among them) do not
// stop the start: the strict parse reports them, every parse skips them. The command line and the
// other argument files stay strict.
void report_skipped(const parse_source& source, const char* what, const char* word) {
    if (source.lenient) return;
    sys_printf("%s '%s' in optional argument file '%s' skipped\n", what, word,
               source.file_name != nullptr ? source.file_name : "");
}

command_option* first_node() {
    return command_option_list_head();
}

command_option* find_prefix(const char* word) {
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->prefix == 0) continue;
        const u64 n = std::strlen(node->long_name);
        if (std::strncmp(word, node->long_name, n) == 0) return node;
    }
    return nullptr;
}

command_option* find_long(const char* name) {
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->prefix == 0 && std::strcmp(node->long_name, name) == 0) return node;
    }
    return nullptr;
}

command_option* find_short(char letter) {
    if (letter == 0) return nullptr;
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->short_name == (u8)letter) return node;
    }
    return nullptr;
}

command_option_values* values_of(const command_option* node) {
    return node->values > COMMAND_OPTION_GIVEN ? (command_option_values*)node->values : nullptr;
}

u32 value_count(const command_option_handle* handle) {
    const command_option* node = handle->option;
    if (node == nullptr) return 0;
    command_option_values* list = values_of(node);
    return list == nullptr ? 0 : list->count;
}

void push_value(command_option_values* list, const char* text) {
    small_string value;
    small_string_init_cstr(&value, text);
    // The value's heap text moves into the list as it is.
    core_array_reserve(list, list->count + 1);
    list->data[list->count++] = value;
}

bool word_is_option(const char* word) {
    return word[0] == '-';
}

// Skips the words that follow an option in the words of an optional file (its values).
u32 skip_values(u32 i, u32 count, char** words) {
    while (i + 1 < count && !word_is_option(words[i + 1])) ++i;
    return i;
}

u32 parse_words(u32 count, char** words, small_vector_str8* read_list, bool clear, const parse_source& source);

// Reads one argument file and parses its words. False when it cannot be opened.
enum class file_kind { lines, optional_lines, spaces };

void read_argument_file(const char* given_name, file_kind kind, small_vector_str8* read_list, bool lenient) {
    small_string name;
    small_string_init_cstr(&name, given_name);
    for (char* p = small_string_data(&name); *p != 0; ++p) {
        if (*p == '\\') *p = '/';
    }
    const char* path = small_string_cstr(&name);
    const u32 listed = small_vector_size(read_list);
    const small_string* read = small_vector_data(read_list);
    for (u32 k = 0; k < listed; ++k) {
        if (std::strcmp(small_string_cstr(&read[k]), path) == 0) {
            small_string_destroy(&name);
            return;
        }
    }
    small_vector_push(read_list, &name);
    const bool optional = kind == file_kind::optional_lines;

    filesystem_file* file = filesystem_file_create(path, 0, 0);
    if (file == nullptr) {
        if (!optional) sys_exit(-1, "Cannot open argument file '%s', aborted\n", path);
        small_string_destroy(&name);
        return;
    }
    const u64 size = filesystem_file_size(file);
    // A file too large to hold is treated like one that cannot be opened.
    char* text = size < 0xFFFFFFF0ull ? (char*)core_alloc(size + 8) : nullptr;
    if (text == nullptr) {
        filesystem_file_destroy(file);
        if (!optional) sys_exit(-1, "Cannot open argument file '%s', aborted\n", path);
        sys_printf("Optional argument file '%s' is too large, skipped\n", path);
        small_string_destroy(&name);
        return;
    }
    std::memset(text, 0, size + 8);
    const u64 got = filesystem_file_read(file, text, size);
    const u64 length = got < size ? got : size;
    text[length] = 0;

    if (kind == file_kind::spaces) {
        bool quoted = false;
        u64 out = 0;
        for (u64 in = 0; in < length; ++in) {
            const char c = text[in];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                text[out++] = 0;
            } else {
                text[out++] = c;
            }
        }
        std::memset(text + out, 0, length - out);
    } else {
        // Over the whole block, so a stray zero byte in the file cannot hide the lines behind it.
        for (u64 k = 0; k < length; ++k) {
            if (text[k] == '\n' || text[k] == '\r') text[k] = 0;
        }
    }

    small_vector_words8 words;
    small_vector_init(&words);
    for (u64 k = 0; k < length; ++k) {
        if (text[k] != 0 && (k == 0 || text[k - 1] == 0)) {
            char* word = text + k;
            small_vector_push(&words, &word);
        }
    }
    const u32 word_count = small_vector_size(&words);
    if (word_count != 0) {
        const parse_source nested = {lenient, optional, optional ? path : nullptr};
        parse_words(word_count, small_vector_data(&words), read_list, false, nested);
    }
    small_vector_destroy(&words);
    core_free(text);
    filesystem_file_destroy(file);
    small_string_destroy(&name);
}

// The k-th entry of the three argument-file lists laid end to end, copied (the lists may grow).
bool argument_file_at(u32 k, small_string* name, file_kind* kind) {
    command_option_lock();
    const command_option_handle* lists[3] = {&core_option_arg_file, &core_option_optional_arg_file,
                                             &core_option_arg_file_space};
    const file_kind kinds[3] = {file_kind::lines, file_kind::optional_lines, file_kind::spaces};
    bool found = false;
    for (int l = 0; l < 3 && !found; ++l) {
        const u32 n = value_count(lists[l]);
        if (k < n) {
            small_string_assign(name, &values_of(lists[l]->option)->data[k]);
            *kind = kinds[l];
            found = true;
        } else {
            k -= n;
        }
    }
    command_option_unlock();
    return found;
}

u32 argument_file_count() {
    command_option_lock();
    const u32 n = value_count(&core_option_arg_file) + value_count(&core_option_optional_arg_file) +
                  value_count(&core_option_arg_file_space);
    command_option_unlock();
    return n;
}

// Reads the argument files named so far, the k-th of the three lists laid end to end for each k
// (looked up afresh: a nested parse may add to them); or only those of optional-arg-file.
void read_argument_files(small_vector_str8* read_list, bool lenient, bool only_optional) {
    const u32 files = only_optional ? value_count(&core_option_optional_arg_file) : argument_file_count();
    for (u32 k = 0; k < files; ++k) {
        small_string name;
        small_string_init(&name);
        file_kind kind = file_kind::lines;
        bool found = false;
        if (only_optional) {
            command_option_lock();
            if (k < value_count(&core_option_optional_arg_file)) {
                small_string_assign(&name, &values_of(core_option_optional_arg_file.option)->data[k]);
                kind = file_kind::optional_lines;
                found = true;
            }
            command_option_unlock();
        } else {
            found = argument_file_at(k, &name, &kind);
        }
        if (found) read_argument_file(small_string_cstr(&name), kind, read_list, lenient);
        small_string_destroy(&name);
    }
}

u32 parse_words(u32 count, char** words, small_vector_str8* read_list, bool clear, const parse_source& source) {
    const bool lenient = source.lenient;
    const bool optional = source.from_optional_file;
    if (clear) {
        // Earlier lists are dropped, not released: texts handed out stay valid.
        for (command_option* node = first_node(); node != nullptr; node = node->next) {
            command_option_drop_values(node);
        }
    }

    for (u32 i = 0; i < count; ++i) {
        const char* word = words[i];
        command_option* node = find_prefix(word);
        const char* attached = nullptr;
        if (node != nullptr) {
            attached = word + std::strlen(node->long_name);
        } else {
            if (!word_is_option(word)) {
                if (optional) {
                    report_skipped(source, "Word", word);
                    continue;
                }
                if (lenient) continue;
                sys_exit(-1, "Command '%s' doesn't begin with '-', aborted\n", word);
            }
            if (word[1] == '-' && word[2] == 0) {
                // The end marker ends the options at once, but the optional files named before it
                // (the settings file among them) still apply.
                read_argument_files(read_list, lenient, true);
                return i + 1;
            }
            if (word[1] == '-') {
                node = find_long(word + 2);
            } else if (word[1] == 0) {
                if (optional) {
                    report_skipped(source, "Word", word);
                    continue;
                }
                sys_exit(-1, "Single '-' is not allowed, aborted\n");
            } else if (word[2] == 0) {
                node = find_short(word[1]);
            } else {
                // A group of short flags.
                for (const char* c = word + 1; *c != 0; ++c) {
                    command_option* flag = find_short(*c);
                    char letter[2] = {*c, 0};
                    if (flag == nullptr) {
                        if (optional) {
                            report_skipped(source, "Unknown option letter", letter);
                            continue;
                        }
                        if (lenient) continue;
                        sys_exit(-1, "No command named '%s' found, aborted\n", letter);
                    }
                    if (flag->arg_count != 0) {
                        if (optional) {
                            report_skipped(source, "Option that takes values in a group", word);
                            continue;
                        }
                        sys_exit(-1, "Command '%s/%s' cannot be combined with other commands, aborted\n", letter,
                                 flag->long_name);
                    }
                    if (flag->values == COMMAND_OPTION_NOT_GIVEN) flag->values = COMMAND_OPTION_GIVEN;
                }
                continue;
            }
            if (node == nullptr) {
                const char* name = word;
                while (*name == '-') ++name;
                if (optional) {
                    // The unknown option's values go with it.
                    report_skipped(source, "Unknown option", name);
                    i = skip_values(i, count, words);
                    continue;
                }
                if (lenient) continue;
                command_option_print_help();
                sys_exit(-1, "No command named '%s' found, aborted\n", name);
            }
        }

        char letter[2];
        if (node->arg_count == 0) {
            if (node->values == COMMAND_OPTION_NOT_GIVEN) node->values = COMMAND_OPTION_GIVEN;
            continue;
        }
        const uintptr_t before = node->values;
        const bool created = values_of(node) == nullptr;
        if (created) {
            command_option_values* list = (command_option_values*)core_alloc(sizeof(command_option_values));
            array_init(list);
            node->values = (uintptr_t)list;
        }
        command_option_values* list = values_of(node);
        if (node->attached_value != 0 && attached != nullptr) {
            push_value(list, attached);
            continue;
        }
        while (i + 1 < count && !word_is_option(words[i + 1])) {
            ++i;
            const char* value = words[i];
            if (value[0] == '\\') ++value;
            if (optional && node->arg_count == 1 && list->count >= 1) continue; // the command line wins
            push_value(list, value);
            if (node->arg_count == 1 && list->count > 1) {
                sys_exit(-1, "Multiple arguments given for command '%s/%s', aborted\n",
                         command_option_letter_text(node, letter), node->long_name);
            }
        }
        if (list->count == 0) {
            if (optional) {
                // An empty value in the settings file leaves the option as it was.
                if (created) {
                    core_free(list);
                    node->values = before;
                }
                report_skipped(source, "Option without a value", node->long_name);
                continue;
            }
            sys_exit(-1, "Command '%s/%s' expected argument(s) but no argument was provided, aborted\n",
                     command_option_letter_text(node, letter), node->long_name);
        }
    }

    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->required != 0 && node->values == COMMAND_OPTION_NOT_GIVEN) {
            char letter[2];
            sys_exit(-1, "Required argument for '%s/%s' is missing, aborted\n",
                     command_option_letter_text(node, letter), node->long_name);
        }
    }

    const char* working_dir = nullptr;
    command_option_lock();
    if (value_count(&core_option_working_dir) != 0) {
        working_dir = small_string_cstr(&values_of(core_option_working_dir.option)->data[0]);
    }
    command_option_unlock();
    if (working_dir != nullptr) filesystem_set_current_directory(working_dir);

    read_argument_files(read_list, lenient, false);
    return count;
}

} // namespace

u32 command_option_parse(u32 count, char** words, bool lenient) {
    command_option_lock();
    small_vector_str8 read_list;
    small_vector_init(&read_list);
    const u32 result = command_option_parse_args(count, words, lenient, &read_list, true, false);
    small_vector_destroy(&read_list);
    command_option_unlock();
    return result;
}

u32 command_option_parse_args(u32 count, char** words, bool lenient, small_vector_str8* read_list, bool clear,
                              bool from_optional_file) {
    const parse_source source = {lenient, from_optional_file, nullptr};
    return parse_words(count, words, read_list, clear, source);
}

u32 command_option_settings_position(u32 count, char* const* words) {
    for (u32 i = 0; i < count; ++i) {
        if (std::strcmp(words[i], "--") == 0) return i;
    }
    return count;
}

void command_option_print_help() {
    command_option_lock();
    sys_printf("Available options:\n");
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        char letter[2];
        if (node->short_name != 0) {
            sys_printf("  -%s/--%-30s%s\n", command_option_letter_text(node, letter), node->long_name,
                       node->description);
        } else {
            sys_printf("     --%-30s%s\n", node->long_name, node->description);
        }
    }
    command_option_unlock();
}

void command_option_print_set() {
    command_option_lock();
    sys_printf("Set options:\n");
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->values == COMMAND_OPTION_NOT_GIVEN) continue;
        char letter[2];
        if (node->short_name != 0) {
            sys_printf("  -%s/--%-20s\n", command_option_letter_text(node, letter), node->long_name);
        } else {
            sys_printf("     --%-20s\n", node->long_name);
        }
    }
    command_option_unlock();
}
