// km_sys exports every function of its interface under its plain name (four under typed names).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "km_sys/km_sys.h"

namespace {

// Every name must resolve through dlsym exactly as written, so each of these functions is exported
// without C++ name mangling.
const char* const kPlainExports[] = {
    "sys_malloc", "sys_realloc", "sys_free", "sys_memgarble",
    "sys_mem_access_malloc", "sys_mem_access_free", "sys_mem_access_set", "sys_vsnprintf",
    "sys_snprintf", "sys_register_print_custom_object", "sys_printf_consume_modifiers", "sys_override_global_timestamp",
    "sys_printf", "sys_vprintf", "sys_perrorf", "sys_vperrorf",
    "sys_printf_logtype", "sys_printf_enable_logtype", "sys_printf_enable_logs", "sys_printf_add_callback",
    "sys_printf_remove_callback", "sys_printf_callback_stdout", "sys_printf_callback_vs", "sys_printf_callback_log",
    "sys_strncmp", "sys_strcpy", "sys_strncpy", "sys_strcat",
    "sys_strchr", "sys_strrchr", "sys_strnchr", "sys_strchr_rev",
    "sys_strpbrk", "sys_strrpbrk", "sys_strnpbrk", "sys_strstr",
    "sys_strrstr", "sys_strbegin", "sys_strend", "sys_strequals_any",
    "sys_strreplace", "sys_strreplace_any", "sys_strreplace_str", "sys_strnreplacechr",
    "sys_strtolower_ascii", "sys_strtoupper_ascii", "sys_strislower_ascii", "sys_strisupper_ascii",
    "sys_chartolower_ascii", "sys_chartoupper_ascii", "sys_charisupper_ascii", "sys_charislower_ascii",
    "sys_charisdigit_ascii", "sys_charisalpha_ascii", "sys_utf8_character_byte_size", "sys_utf8_is_valid",
    "sys_utf8_to_utf32", "sys_utf32_to_utf8", "sys_utf32n_to_utf8", "sys_utf32_is_upper",
    "sys_utf32_is_lower", "sys_utf32_to_upper", "sys_utf32_to_lower", "sys_utf32n_to_upper",
    "sys_utf32n_to_lower", "sys_utoa", "sys_itoa", "sys_atou",
    "sys_antou", "sys_atoi", "sys_antoi", "sys_atof64",
    "sys_antof64", "sys_atof32", "sys_antof32", "sys_f64toa",
    "sys_f32toa", "filesystem_get_exe_path", "filesystem_get_exe_dir", "filesystem_get_current_directory",
    "filesystem_set_current_directory", "filesystem_get_temp_path", "filesystem_set_home_path", "filesystem_get_home_path",
    "filesystem_set_session", "filesystem_get_session_uid", "filesystem_get_session_path", "filesystem_get_attr",
    "filesystem_get_modified_time_utc", "filesystem_get_last_modified_time", "filesystem_filetime_to_string", "filesystem_copy_file",
    "filesystem_move_file", "filesystem_delete_file", "filesystem_delete_directory", "filesystem_create_directories_in_path",
    "filesystem_create_temp_filepath", "filesystem_list_directory_files", "filesystem_mirror_directory", "filesystem_file_create",
    "filesystem_file_destroy", "filesystem_file_read", "filesystem_file_write", "filesystem_file_flush",
    "filesystem_file_seek", "filesystem_file_tell", "filesystem_file_size", "filesystem_mapped_file_create",
    "filesystem_mapped_file_destroy", "filesystem_mapped_file_get_memory", "thread_thread_create", "thread_thread_join",
    "thread_thread_destroy", "thread_util_hardware_concurrency", "threadlocal_sleep", "threadlocal_yield",
    "threadlocal_exit", "thread_tls_create", "thread_tls_destroy", "thread_tls_get",
    "thread_tls_set", "thread_mutex_create", "thread_mutex_destroy", "thread_mutex_lock",
    "thread_mutex_unlock", "thread_mutex_try_lock", "thread_cond_create", "thread_cond_destroy",
    "thread_cond_wake", "thread_cond_wake_all", "thread_cond_wait", "thread_cond_wait_time",
    "thread_rwlock_create", "thread_rwlock_destroy", "thread_rwlock_read_lock", "thread_rwlock_read_unlock",
    "thread_rwlock_write_lock", "thread_rwlock_write_unlock", "thread_rwlock_try_read_lock", "thread_rwlock_try_write_lock",
    "thread_barrier_create", "thread_barrier_destroy", "thread_barrier_wait", "thread_atomic_create",
    "thread_atomic_destroy", "thread_atomic_get", "thread_atomic_set", "thread_atomic_compare_and_swap",
    "thread_atomic_increment", "thread_atomic_decrement", "thread_atomic_add", "thread_atomic_sub",
    "thread_atomic64_create", "thread_atomic64_destroy", "thread_atomic64_get", "thread_atomic64_set",
    "thread_atomic64_compare_and_swap", "thread_atomic64_increment", "thread_atomic64_decrement", "thread_atomic64_add",
    "thread_atomic64_sub", "chrono_global_start_time", "chrono_now", "chrono_add_microseconds",
    "chrono_microsecond_diff", "chrono_now_microsecond_diff", "chrono_now_microsecond_diff_and_update", "chrono_now_microsecond_diff_global_start_time",
    "sys_time_init_start_time", "sys_time_at_start", "sys_time_now", "sys_time_tostring",
    "sys_assert_add_callback", "sys_assert_remove_callback", "sys_assert_callback_print", "sys_assert_callback_create_minidump",
    "sys_assert_handler", "sys_assert_message_push", "sys_assert_message_pop", "sys_assert_message_peek",
    "sys_set_game_version", "sys_setup_terminate", "sys_abort", "callstack_symbols_find_dbghelp",
    "callstack_get", "km_hash_s", "km_hash", "km_hash_init",
    "km_hash_increment", "km_hash_finalize", "json_tokenize", "json_token_get",
    "json_token_get_array_index", "json_token_next_array_index", "json_token_next_string_key", "compress",
    "decompress", "decompress_fast", "crypto_init", "crypto_get_rand32",
    "crypto_get_rand64", "crypto_get_rand", "crypto_keypair_create", "crypto_keypair_destroy",
    "crypto_keypair_get_public_key", "crypto_keypair_encrypt", "crypto_keypair_decrypt", "crypto_keypair_create_shared",
    "crypto_shared_key_encrypt", "crypto_shared_key_decrypt", "crypto_password_hash", "cpu_supports",
    "sys_set_argc_argv", "sys_get_argc_argv", "sys_attach_to_console", "sys_detach_from_console",
    "sys_get_last_error", "sys_exec", "sys_exit", "sys_is_debugger_present",
    "power_get_current_power_type", "power_get_remaining_battery_percentage", "power_conserve", "scope_static_init",
    "scope_static_destroy", "scope_begin", "scope_end", "shared_shared_create",
    "shared_shared_destroy", "shared_shared_load_function", "shared_shared_get_name", "shared_shared_get_create_error",
    "shared_shared_get_loaded_library",
};

TEST(Exports, EveryPlainNameResolvesInKmSys) {
    Dl_info info{};
    // dladdr on the address of sys_malloc gives the path of the shared object that holds it, the
    // km_sys library this test links against.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&sys_malloc), &info), 0);
    // With RTLD_NOLOAD, dlopen returns a handle only to a library already in the process. The
    // lookups therefore go through the copy in use, and no second copy is loaded.
    void* lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << info.dli_fname;
    size_t count = 0;
    for (const char* name : kPlainExports) {
        // dlsym returns null for a name it cannot find through that handle.
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
        ++count;
    }
    // The loop counts the list's entries, so adding a name to the list or removing one means
    // changing this number.
    EXPECT_EQ(count, 233u);
    // Drops the reference that dlopen added.
    dlclose(lib);
}

// The four typed exports keep their C++ names: each resolves, by its mangled name, to km_sys itself.
TEST(Exports, TypedNamesAreExportedMangled) {
    // The four typed functions are taken by address, which needs their declarations from km_sys.h.
    const void* typed[] = {
        reinterpret_cast<const void*>(&sys_get_machine_guid),
        reinterpret_cast<const void*>(&sys_open_url),
        reinterpret_cast<const void*>(&sys_windows_wide_to_utf8),
        reinterpret_cast<const void*>(&sys_windows_utf8_to_wide),
    };
    Dl_info lib{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&sys_malloc), &lib), 0);
    for (const void* fn : typed) {
        Dl_info info{};
        ASSERT_NE(dladdr(fn, &info), 0);
        // dladdr fills dli_sname with the nearest symbol; null would mean no symbol name was found
        // for the address.
        ASSERT_NE(info.dli_sname, nullptr);
        // The symbol must live in the same file as sys_malloc, not in the test program.
        EXPECT_EQ(std::string(info.dli_fname), std::string(lib.dli_fname));
        // rfind with position 0 checks only the start, so this asserts the name begins with _Z,
        // the prefix of Itanium C++ mangled names.
        EXPECT_EQ(std::string(info.dli_sname).rfind("_Z", 0), 0u) << info.dli_sname;
    }
}

} // namespace
