// The heap every engine block comes from, page-guarded blocks and a deterministic garble pattern.
#pragma once

#include "km_sys/types.h"

// Block from the process heap, not cleared; null for 0 bytes or when the heap refuses.
KM_SYS_API void* sys_malloc(u64 bytes);
// Null block: as sys_malloc. Null on failure (the old block stays valid). Resizing to 0 keeps
// a valid block of size 0 that must still be freed.
KM_SYS_API void* sys_realloc(void* block, u64 bytes);
// Null is ignored.
KM_SYS_API void sys_free(void* block);
// Overwrites the buffer with a pattern that depends only on its address and length.
KM_SYS_API void sys_memgarble(void* buffer, u64 length);

// Guarded blocks: an inaccessible page in front, the block at the start of the next page, and at
// least one inaccessible page behind it. Null when the pages cannot be had.
KM_SYS_API void* sys_mem_access_malloc(u64 size);
// Releases the whole region of a guarded block; nonzero on success. Zero, with nothing changed,
// for null and for any pointer that is not a live guarded block.
KM_SYS_API i32 sys_mem_access_free(void* block);
enum {
    SYS_MEM_ACCESS_READ_WRITE = 0,
    SYS_MEM_ACCESS_READ_ONLY = 1,
    SYS_MEM_ACCESS_NONE = 2,
};
// Sets the access of the pages covering [block, block + size): 1 read-only, 2 none, any other
// value read-write. Nonzero on success.
KM_SYS_API i32 sys_mem_access_set(void* block, i32 mode, u64 size);

// Pages of a large block of their own: `bytes` of zeroed pages when `file` is -1, else a private
// copy-on-write view of the first `bytes` of a memory file from sys_mem_file_create_filled. Null
// when the system gives none.
KM_SYS_API void* sys_mem_pages_map(u64 bytes, i32 file);
// Releases pages from sys_mem_pages_map; null is ignored.
KM_SYS_API void sys_mem_pages_unmap(void* block, u64 bytes);
// A memory file holding `count` copies of the `size`-byte pattern, for blocks that start out
// filled with it; -1 when the system gives none, or when the file would pass the process's
// file-size limit (a memory file counts against it, and passing it would end the process).
KM_SYS_API i32 sys_mem_file_create_filled(u64 count, u64 size, const void* pattern);
// Closes a memory file; the pages mapped from it stay valid.
KM_SYS_API void sys_mem_file_close(i32 file);
