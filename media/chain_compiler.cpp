// The chain compiler and the reader of compiled records (see chain_compiler.h for the format).
#include "media/chain_compiler.h"

#include <cstring>

#include "core/bus.h"
#include "km_sys/hash.h"

// Checks at compile time that the type-hash constant equals the hash of its name, so changing the
// hash or the constant fails the build instead of mismatching at run time.
static_assert(core_name_hash("PROPERTY_CHAIN_HEADER") == PROPERTY_CHAIN_HEADER_TYPE_HASH);

namespace {

// One name or literal of the text while it is compiled.
struct chain_scan_token {
    const char* start; // first character (a literal: after its quote)
    const char* end;   // end of the text (a literal: its closing quote)
    const char* next;  // where the scan went on after the token and its punctuation
    // CHAIN_TOKEN_NAME or CHAIN_TOKEN_LITERAL; written unchanged as the entry's first byte.
    u8 kind;
    // Number of parentheses open at the token, 0 at top level; the name before a "(" keeps the
    // outer depth.
    u8 depth;
    u8 argument_count;
    // 1 for the first token of the text and after "(" or ","; 0 after "." or ")".
    u8 starts_chain;
    // Cleared when a "." carries the chain past this token; only a chain's last link becomes an
    // argument.
    u8 last_link;
    // Position in evaluation order, filled in by write_record and used as the argument index.
    u8 sorted_index;
    u32 arguments[CHAIN_MAX_ARGUMENTS]; // tokens (in text order) that end each argument chain
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_name_char(char c) {
    return is_upper(c) || (c >= '0' && c <= '9') || c == '_';
}
const char* skip_spaces(const char* p) {
    while (is_space(*p))
        ++p;
    return p;
}

// Little-endian: the low byte goes first, whatever the host order.
void put_u16(u8* at, u16 v) {
    at[0] = (u8)v;
    at[1] = (u8)(v >> 8);
}
void put_u32(u8* at, u32 v) {
    for (u32 i = 0; i < 4; ++i)
        at[i] = (u8)(v >> (8 * i));
}
void put_u64(u8* at, u64 v) {
    for (u32 i = 0; i < 8; ++i)
        at[i] = (u8)(v >> (8 * i));
}
u16 get_u16(const u8* at) {
    return (u16)(at[0] | (at[1] << 8));
}
u32 get_u32(const u8* at) {
    return (u32)at[0] | ((u32)at[1] << 8) | ((u32)at[2] << 16) | ((u32)at[3] << 24);
}
u64 get_u64(const u8* at) {
    return (u64)get_u32(at) | ((u64)get_u32(at + 4) << 32);
}

void append(chain_bytes* out, const void* data, u64 n) {
    const u32 at = small_vector_size(out);
    small_vector_resize(out, (u32)(at + n));
    // Skipping the copy for n == 0 lets callers pass a null data pointer.
    if (n != 0) std::memcpy(small_vector_data(out) + at, data, n);
}

// Scans the text into tokens. False for a ")" that closes nothing or a text beyond the format's
// limits; a text that stops early is not a failure (what follows is ignored).
bool scan(const char* text, core_array<chain_scan_token>* tokens) {
    const char* p = text;
    u32 depth = 0;
    // Carried from one token to the next: the punctuation after a token decides whether the
    // following one starts a chain.
    u8 starts = 1;
    for (;;) {
        p = skip_spaces(p);
        chain_scan_token t;
        std::memset(&t, 0, sizeof(t));
        if (is_upper(*p)) {
            t.kind = CHAIN_TOKEN_NAME;
            t.start = p;
            while (is_name_char(*p))
                ++p;
            t.end = p;
        } else if (*p == '\'' || *p == '"') {
            const char quote = *p;
            const char* close = p + 1;
            while (*close != 0 && *close != quote)
                ++close;
            // A literal that never closes is not a token: the scan ends at its quote.
            if (*close == 0) break;
            t.kind = CHAIN_TOKEN_LITERAL;
            t.start = p + 1;
            t.end = close;
            p = close + 1;
        } else {
            // Any other character, NUL included, ends the scan and keeps the tokens read so far.
            break;
        }
        // An over-long text fails as a whole instead of being cut at the limit.
        if (tokens->count == CHAIN_MAX_ENTRIES) return false;
        t.depth = (u8)depth;
        t.starts_chain = starts;
        t.last_link = 1;
        p = skip_spaces(p);
        bool opened = false;
        bool closed = false;
        if (*p == '(') {
            if (depth == CHAIN_MAX_DEPTH) return false;
            ++depth;
            starts = 1;
            ++p;
            opened = true;
        } else if (*p == ')') {
            starts = 0;
            // A run such as "))" closes one level per parenthesis; one too many fails the scan.
            do {
                if (depth == 0) return false;
                --depth;
                p = skip_spaces(p + 1);
            } while (*p == ')');
            closed = true;
        }
        if (!opened) {
            if (*p == '.') {
                ++p;
                starts = 0;
                // After "A(B).C", t is B, which stays the last link of its own chain; the search
                // goes back to A, the nearest token at the depth reached after the close.
                if (closed) {
                    // The name whose argument list just closed goes on.
                    for (u32 i = tokens->count; i > 0; --i)
                        if (tokens->data[i - 1].depth == depth) {
                            tokens->data[i - 1].last_link = 0;
                            break;
                        }
                } else {
                    t.last_link = 0;
                }
            } else if (*p == ',') {
                ++p;
                starts = 1;
            }
        }
        // For the last token this bounds the hashed and copied span, trailing ")" runs and spaces
        // included.
        t.next = p;
        core_array_push(tokens, t);
    }
    return true;
}

// Gives each token its arguments: the last links of the chains one level deeper, up to the next
// token of its own depth. False for more arguments than a name may have.
bool link_arguments(core_array<chain_scan_token>* tokens) {
    for (u32 i = 0; i < tokens->count; ++i) {
        chain_scan_token& t = tokens->data[i];
        for (u32 j = i + 1; j < tokens->count; ++j) {
            const chain_scan_token& a = tokens->data[j];
            // A later token at the same depth is a sibling or a further link, so t's argument list
            // ends there.
            if (a.depth == t.depth) break;
            // Deeper tokens belong to nested arguments, and links a "." continues are not values.
            if (a.depth != t.depth + 1 || a.last_link == 0) continue;
            if (t.argument_count == CHAIN_MAX_ARGUMENTS) return false;
            t.arguments[t.argument_count++] = j;
        }
    }
    return true;
}

// Writes the record of the scanned tokens. False when it would not fit the format.
bool write_record(const core_array<chain_scan_token>* tokens, chain_bytes* out) {
    const u32 n = tokens->count;
    // Evaluation order: deepest first, then text order (a counting pass per depth keeps it stable).
    u32 order[CHAIN_MAX_ENTRIES];
    u32 placed = 0;
    i32 deepest = 0;
    for (u32 i = 0; i < n; ++i)
        if (tokens->data[i].depth > deepest) deepest = tokens->data[i].depth;
    // For "A(B,C)" the order is B, C, A: B and C get sorted indexes 0 and 1, so every argument is
    // placed before the name that uses it.
    for (i32 d = deepest; d >= 0 && placed < n; --d)
        for (u32 i = 0; i < n; ++i)
            if (tokens->data[i].depth == d) {
                tokens->data[i].sorted_index = (u8)placed;
                order[placed++] = i;
            }

    // The caller guarantees at least one token.
    const chain_scan_token& first = tokens->data[0];
    const chain_scan_token& last = tokens->data[n - 1];
    const u64 span = (u64)(last.next - first.start);
    // Slot 0 stays unused so that an entry offset of 0 means "no arguments".
    u64 table = 1;
    // The pool opens with the scanned source span and its terminating zero; literals follow.
    u64 pool = span + 1;
    for (u32 i = 0; i < n; ++i) {
        const chain_scan_token& t = tokens->data[i];
        // One count byte, then one index byte per argument; "A(B,C)" makes the table 1 + 1 + 2 = 4
        // bytes.
        if (t.argument_count != 0) table += 1 + t.argument_count;
        if (t.kind == CHAIN_TOKEN_LITERAL) pool += (u64)(t.end - t.start) + 1;
    }
    if (table > CHAIN_MAX_ARGUMENT_TABLE || pool > CHAIN_MAX_POOL) return false;
    const u64 size = CHAIN_RECORD_HEAD_SIZE + (u64)CHAIN_ENTRY_SIZE * n + pool + table;
    // Header offsets are u16, so a record must stay under 64 KiB.
    if (size > 0xFFFF) return false;

    const u32 at = small_vector_size(out);
    small_vector_resize(out, (u32)(at + size));
    u8* record = small_vector_data(out) + at;
    // The zeroing supplies every literal's terminator, the span's terminator and the 0 offset of
    // names without arguments.
    std::memset(record, 0, size);
    put_u64(record, km_hash(first.start, span));
    record[8] = (u8)n;
    record[9] = (u8)table;
    put_u16(record + 10, (u16)pool);
    u8* entry = record + CHAIN_RECORD_HEAD_SIZE;
    u8* text = entry + (u64)CHAIN_ENTRY_SIZE * n;
    u8* groups = text + pool;
    std::memcpy(text, first.start, span);
    // The first literal starts just past the span's zero byte.
    u32 pool_used = (u32)span + 1;
    u32 table_used = 1;
    for (u32 k = 0; k < n; ++k, entry += CHAIN_ENTRY_SIZE) {
        const chain_scan_token& t = tokens->data[order[k]];
        entry[0] = t.kind;
        entry[1] = t.starts_chain;
        if (t.kind == CHAIN_TOKEN_NAME) {
            put_u32(entry + 4, core_name_hash_n(t.start, (u64)(t.end - t.start)));
            if (t.argument_count != 0) {
                put_u16(entry + 2, (u16)table_used);
                groups[table_used++] = t.argument_count;
                for (u32 a = 0; a < t.argument_count; ++a)
                    groups[table_used++] = tokens->data[t.arguments[a]].sorted_index;
            }
        } else {
            // For a literal the offset field points into the pool instead of the table.
            put_u16(entry + 2, (u16)pool_used);
            const u64 length = (u64)(t.end - t.start);
            std::memcpy(text + pool_used, t.start, length);
            pool_used += (u32)length + 1;
        }
    }
    return true;
}

} // namespace

const u8* property_chain_compile(const char* text, chain_bytes* out) {
    // On any failure, null input included, out is left empty.
    small_vector_resize(out, 0);
    if (text == nullptr) return nullptr;
    core_array<chain_scan_token> tokens;
    array_init(&tokens);
    // A text with no tokens fails like one that does not scan.
    bool ok = scan(text, &tokens) && tokens.count != 0 && link_arguments(&tokens);
    if (ok) {
        // Byte 0 is the header's record count, which chain_header_record_count reads.
        const u8 head[4] = {1, 0, 0, 0};
        append(out, head, 4);
        // End offset of record 0, patched once the record's size is known.
        const u8 offset[2] = {0, 0};
        append(out, offset, 2);
        ok = write_record(&tokens, out);
    }
    array_free(&tokens);
    if (!ok) {
        small_vector_resize(out, 0);
        return nullptr;
    }
    u8* header = small_vector_data(out);
    // Stores the record's end relative to the 6 header bytes; for a 40-byte record this is 40, so
    // chain_header_record finds it between offsets 0 and 40.
    put_u16(header + 4, (u16)(small_vector_size(out) - 6));
    header[1] = 1;
    // The source text and its NUL follow the record but lie outside the end offset.
    append(out, text, std::strlen(text) + 1);
    return small_vector_data(out);
}

bool chain_record_read(const void* record, chain_record_view* out) {
    // A null record leaves an all-zero view; a rejected record leaves the head fields as they were
    // read.
    std::memset(out, 0, sizeof(*out));
    if (record == nullptr) return false;
    const u8* r = (const u8*)record;
    out->span_hash = get_u64(r);
    out->entry_count = r[8];
    out->table_size = r[9];
    out->pool_size = get_u16(r + 10);
    out->entries = r + CHAIN_RECORD_HEAD_SIZE;
    out->pool = (const char*)(out->entries + (u64)CHAIN_ENTRY_SIZE * out->entry_count);
    out->table = (const u8*)out->pool + out->pool_size;
    for (u32 i = 0; i < out->entry_count; ++i) {
        const chain_entry_view e = chain_record_entry(out, i);
        if (e.kind == CHAIN_TOKEN_LITERAL) {
            // Each literal must start inside the pool and find a NUL before the pool ends, so
            // reading it as a C string stays inside the pool.
            if (e.offset >= out->pool_size) return false;
            if (std::memchr(out->pool + e.offset, 0, out->pool_size - e.offset) == nullptr) return false;
        } else if (e.kind == CHAIN_TOKEN_NAME) {
            if (e.offset == 0) continue;
            if (e.offset >= out->table_size) return false;
            const u32 count = out->table[e.offset];
            // The count byte and every index after it must lie inside the table.
            if ((u32)e.offset + count >= out->table_size) return false;
            for (u32 a = 0; a < count; ++a)
                if (out->table[e.offset + 1 + a] >= i) return false;
        } else {
            // Any kind byte other than the two token kinds rejects the record.
            return false;
        }
    }
    return true;
}

chain_entry_view chain_record_entry(const chain_record_view* record, u32 index) {
    // No bounds check: index must be below entry_count.
    const u8* e = record->entries + (u64)CHAIN_ENTRY_SIZE * index;
    return chain_entry_view{e[0], e[1], get_u16(e + 2), get_u32(e + 4)};
}

u32 chain_record_arguments(const chain_record_view* record, const chain_entry_view* entry, const u8** out) {
    *out = nullptr;
    // Literals and names without arguments yield 0 and a null list.
    if (entry->kind != CHAIN_TOKEN_NAME || entry->offset == 0) return 0;
    *out = record->table + entry->offset + 1;
    return record->table[entry->offset];
}

u32 chain_record_size(const chain_record_view* record) {
    // The same sum write_record uses to size the record.
    return CHAIN_RECORD_HEAD_SIZE + CHAIN_ENTRY_SIZE * record->entry_count + record->pool_size +
           record->table_size;
}

u32 chain_header_record_count(const void* header) {
    return header == nullptr ? 0 : ((const u8*)header)[0];
}

const void* chain_header_record(const void* header, u32 index, u64 size) {
    const u32 count = chain_header_record_count(header);
    if (index >= count) return nullptr;
    const u8* h = (const u8*)header;
    // Records start after 4 head bytes and one u16 per record; with one record that is offset 6.
    const u64 first = 4 + 2 * (u64)count;
    const u16 begin = get_u16(h + 2 + 2 * index);
    const u16 end = get_u16(h + 4 + 2 * index);
    // Record i spans the u16 at 2 + 2i to the u16 at 4 + 2i, so neighbours share a boundary; a
    // span too short for a record head is refused.
    if (end < begin + CHAIN_RECORD_HEAD_SIZE) return nullptr;
    // A size of 0 skips the check against the buffer's length.
    if (size != 0 && first + end > size) return nullptr;
    return h + first + begin;
}

u32 core_name_hash_n(const char* text, u64 n) {
    if (text == nullptr) return 0;
    u64 length = 0;
    // Stops at n or at the first NUL, whichever comes first.
    while (length < n && text[length] != 0)
        ++length;
    u32 h = 0;
    while (length > 0) {
        --length;
        // Walks from the last character back, so for "AB" the hash is 0 * 29 + 1 = 1, then 1 * 29
        // + 0 = 29; characters below 'A' wrap in u8, and the product wraps modulo 2^32.
        h = h * 29u + (u32)(u8)((u8)text[length] - (u8)'A');
    }
    return h;
}
