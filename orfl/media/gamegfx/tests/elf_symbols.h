// Test helpers that look into a loaded library's own ELF file.
#pragma once

#include <string>

// Address, in the loaded library that holds `any_address`, of the symbol `name` of its full
// symbol table (hidden symbols included); null when there is none.
void* elf_local_symbol(const void* any_address, const char* name);
// True when the library file was linked to bind its own symbols first (-Bsymbolic).
bool elf_binds_symbolically(const std::string& path);
// True when the library file asks for an executable stack (or says nothing about its stack).
bool elf_wants_executable_stack(const std::string& path);
// File of the loaded library that holds `address`.
std::string elf_library_of(const void* address);
