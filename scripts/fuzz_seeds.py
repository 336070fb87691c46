#!/usr/bin/env python3
"""Writes the boundary seeds of the fuzz corpora: for each reader of outside input, files whose
counts and offsets sit exactly at the limit its checks allow, one past it, and records cut short.
A fuzz run that replays them once reaches every such check, so a limit that is off by one shows at
once instead of after a long search. The files are committed; run this again after changing a
format (python3 scripts/fuzz_seeds.py) and commit what changed."""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEEDS = {}


def corpus(folder):
    """Registers a function returning {seed name: bytes} for the corpus folder."""
    def register(make):
        SEEDS[folder] = make
        return make
    return register


def existing(path):
    """The bytes of a seed already in the repository, to build on."""
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


def u8(*v): return struct.pack("<%dB" % len(v), *v)
def u16(*v): return struct.pack("<%dH" % len(v), *v)
def u32(*v): return struct.pack("<%dI" % len(v), *v)
def i32(*v): return struct.pack("<%di" % len(v), *v)
def u64(*v): return struct.pack("<%dQ" % len(v), *v)
def f32(*v): return struct.pack("<%df" % len(v), *v)


@corpus("facilitator/tests/fuzz/corpus/session_cache")
def session_cache():
    # marker, record count, records of 24 bytes {path hash, size, content hash}, payload size, payload
    complete = u64(0xFFFFFFFFFFFFFFFF)
    rec = [u64(1, 10, 100), u64(2, 20, 200), u64(3, 30, 300)]
    return {
        # as many records as the bytes hold, no room for the payload size
        "bound_count_fills_file": complete + u64(2) + rec[0] + rec[1],
        # one record more than the bytes hold
        "bound_count_one_past": complete + u64(3) + rec[0] + rec[1] + u64(0),
        # the last record cut short
        "bound_record_cut": complete + u64(2) + rec[0] + rec[1][:20],
        # payload ends exactly at the end of the file
        "bound_payload_at_end": complete + u64(1) + rec[0] + u64(3) + b"abc",
        # payload claims one byte more than is there, then one byte less
        "bound_payload_one_past": complete + u64(1) + rec[0] + u64(4) + b"abc",
        "bound_payload_one_short": complete + u64(1) + rec[0] + u64(2) + b"abc",
        # payload size field itself cut short
        "bound_payload_size_cut": complete + u64(1) + rec[0] + u32(0),
        # a count whose byte size wraps to 24 modulo 2^64
        "bound_count_wraps": complete + u64(0x0AAAAAAAAAAAAAAB + 1) + rec[0] + u64(0),
        # a count past what a u32 holds
        "bound_count_past_u32": complete + u64(0x100000001) + rec[0] + u64(0),
    }


@corpus("media/tests/fuzz/corpus/pipelines")
def pipelines():
    # u64 record count, records of 200 bytes {name[64], six {u64 offset from the file's start,
    # u64 count}, tail[40]}; a pair's range must lie inside the file.
    def record(pairs, name=b"map"):
        pairs = list(pairs) + [(0, 0)] * (6 - len(pairs))
        return name.ljust(64, b"\0") + b"".join(u64(o, c) for o, c in pairs) + bytes(40)

    def file(records, tail=b""):
        return u64(len(records)) + b"".join(records) + tail

    binding = u32(0) + b"albedo".ljust(64, b"\0") + u8(0, 1, 0, 0) + u16(0, 3, 0, 1)
    end = 8 + 200  # the size of a file with one record and nothing behind it
    return {
        "bound_count_fills_file.bin": file([record([])]),
        "bound_count_one_past.bin": u64(2) + record([]) + record([])[:199],
        "bound_record_cut.bin": u64(1) + record([])[:100],
        # a binding list that ends exactly at the end of the file, then one byte past it
        "bound_pair_at_end.bin": file([record([(end, 80)])], binding),
        "bound_pair_one_past.bin": file([record([(end, 81)])], binding),
        # a range of the last byte, and one starting at the end
        "bound_pair_last_byte.bin": file([record([(0, 1), (end, 1)])], b"x"),
        "bound_pair_offset_at_end.bin": file([record([(end + 1, 1)])], b"x"),
        "bound_pair_count_wraps.bin": file([record([(8, 0xFFFFFFFFFFFFFFF9)])], b"x"),
        "bound_count_past_limit.bin": u64(0x1000000) + record([]),
    }


@corpus("orfl/media/gamegfx/tests/fuzz/corpus/professions")
def professions():
    # u64 record count, 8 bytes, records of 1256 bytes: name text up to byte 193, has-critical and
    # has-speed flags, two 64-byte attribute texts at 200 and 264, four extra dependencies of 72
    # bytes {hashed name of 64, u32 weight, 4 bytes} at 328.
    def record(name=b"MINER", critical=1, speed=1, first=b"ATTRIBUTE_STRENGTH", second=b"ATTRIBUTE_AGILITY",
               extras=()):
        r = bytearray(1256)
        r[0:len(name)] = name
        r[193], r[194] = critical, speed
        r[200:200 + len(first)] = first
        r[264:264 + len(second)] = second
        for i, (hash_, text, weight) in enumerate(extras):
            at = 328 + i * 72
            r[at:at + 64] = u64(hash_) + text.ljust(56, b"\0")[:56]
            r[at + 64:at + 68] = u32(weight)
        return bytes(r)

    head = lambda n: u64(n) + bytes(8)
    full_extras = [(i + 1, b"X" * 56, 65536) for i in range(4)]
    return {
        "bound_count_one_past.bin": head(2) + record() + record()[:8],
        "bound_record_cut.bin": head(1) + record()[:1255],
        "bound_header_cut.bin": head(1)[:15],
        # every text field filled to its end, all four extra dependencies used
        "bound_fields_full.bin": head(1) + record(b"N" * 193, 1, 1, b"ATTRIBUTE_" + b"A" * 54,
                                                 b"B" * 54 + b"ATTRIBUTE_", full_extras),
    }


@corpus("media/tests/fuzz/corpus/audio_db")
def audio_db():
    # u64 record count, 8 bytes, records of 35712 bytes; the record is the one of one_record.bin.
    size = 35712
    record = existing("media/tests/fuzz/corpus/audio_db/one_record.bin")[16:16 + size]
    head = lambda n: u64(n) + bytes(8)
    return {
        "bound_count_one_past.bin": head(2) + record + record[:size - 1],
        "bound_record_cut.bin": head(1) + record[:size - 1],
        "bound_count_wraps.bin": head(0x8000000000000000) + record,
    }


@corpus("orfl/media/entity_render/tests/fuzz/corpus/flicker")
def flicker():
    # u64 header (the count in its low 57 bits, signed), 8 bytes, records of 128 bytes {name[64],
    # u64 hash, u32 values[14]}.
    def record(name):
        return name.ljust(64, b"\0") + u64(0) + u32(*range(1, 15))
    head = lambda n: u64(n) + bytes(8)
    return {
        "bound_count_one_past": head(3) + record(b"candle") + record(b"torch") + record(b"lamp")[:127],
        "bound_record_cut": head(1) + record(b"candle")[:127],
        # bits above the count's 57 are not part of it: this claims one curve
        "bound_count_high_bits": head(0xFE00000000000001) + record(b"candle"),
        # the largest positive count
        "bound_count_largest": head(0x00FFFFFFFFFFFFFF) + record(b"candle"),
    }


def model_file(last=None, change=None):
    """A model file with one geometry, one model, one bone, one clip with one track, one clip event
    and a box attribute; `last` names the section laid at the end of the file, `change(fields)` may
    alter the counts and offsets before they are written."""
    sizes = {"geometry": 32, "attributes": 40, "model": 312, "mesh": 836, "bones": 144, "clips": 152,
             "tracks": 20, "events": 200, "model_attributes": 20, "indices": 12, "vertices": 48,
             "track_data": 16, "box": 24}
    order = [k for k in sizes if k != last] + ([last] if last else [])
    at, pos = 16, {}
    for k in order:
        pos[k] = at
        at += sizes[k]
    f = {"geometry_count": 1, "geometries": pos["geometry"], "models": pos["model"], "model_count": 1,
         "attributes": pos["attributes"], "attribute_count": 2, "indices": pos["indices"], "index_count": 6,
         "vertices": pos["vertices"], "vertex_count": 4, "mesh": pos["mesh"], "draw_count": 6, "first_index": 0,
         "bones": pos["bones"], "bone_count": 1, "clips": pos["clips"], "clip_count": 1,
         "tracks": pos["tracks"], "track_count": 1, "track_data": pos["track_data"], "track_elements": 4,
         "events": pos["events"], "event_count": 1, "model_attributes": pos["model_attributes"],
         "model_attribute_count": 1, "box": pos["box"], "box_bytes": 24, "size": at}
    if change:
        change(f)

    def attribute(offset, count, kind, components, component_bytes):
        return u32(offset, count) + u8(kind, components, component_bytes, 0) + u16(0, 0) + u32(0)

    body = {
        "geometry": u64(f["models"], f["model_count"], f["attributes"], f["attribute_count"]),
        "attributes": attribute(f["indices"], f["index_count"], 0, 1, 2) +
                      attribute(f["vertices"], f["vertex_count"], 1, 3, 4),
        "model": bytes(128) + u64(0x1234) + bytes(128) + u64(0x5678) +
                 u32(f["mesh"], 0, f["bones"], f["bone_count"], f["clips"], f["clip_count"], f["events"]) +
                 u16(f["event_count"], 0) + u32(f["model_attributes"], f["model_attribute_count"]),
        "mesh": bytes(816) + u32(0, f["draw_count"], f["first_index"], 0, 0),
        "bones": bytes(144),
        "clips": bytes(144) + u32(f["tracks"], f["track_count"]),
        "tracks": attribute(f["track_data"], f["track_elements"], 20, 1, 4),
        "events": bytes(200),
        "model_attributes": attribute(f["box"], 1, 17, 1, f["box_bytes"]),
        "indices": u16(0, 1, 2, 2, 1, 3),
        "vertices": f32(*range(12)),
        "track_data": f32(0, 0.5, 1, 1.5),
        "box": f32(-1, -1, -1, 1, 1, 1),
    }
    data = u64(f["geometry_count"], f["geometries"]) + b"".join(body[k] for k in order)
    return data[:f["size"]]


def model_boundary_seeds():
    def change(**values):
        return lambda f: f.update({k: (v(f) if callable(v) else v) for k, v in values.items()})
    one_more = lambda key: lambda f: f[key] + 1
    cut = lambda f: f["size"] - 1
    seeds = {"bound_whole.bin": model_file()}
    # each table or data array laid at the end of the file: once ending exactly there, once cut by a
    # byte, once with its count one past what the file holds
    for last, count in [("indices", "index_count"), ("vertices", "vertex_count"), ("mesh", None),
                        ("bones", "bone_count"), ("clips", "clip_count"), ("tracks", "track_count"),
                        ("track_data", "track_elements"), ("events", "event_count"),
                        ("model_attributes", "model_attribute_count"), ("box", None),
                        ("geometry", "geometry_count"), ("model", "model_count"),
                        ("attributes", "attribute_count")]:
        seeds["bound_%s_at_end.bin" % last] = model_file(last)
        seeds["bound_%s_cut.bin" % last] = model_file(last, change(size=cut))
        if count:
            seeds["bound_%s_one_past.bin" % last] = model_file(last, change(**{count: one_more(count)}))
    # draws ending at the last index, and one index past it
    seeds["bound_draw_at_end.bin"] = model_file(None, change(draw_count=4, first_index=2))
    seeds["bound_draw_one_past.bin"] = model_file(None, change(draw_count=5, first_index=2))
    # a box read whole from its last byte on
    seeds["bound_box_one_past.bin"] = model_file("box", change(box_bytes=25))
    return seeds


@corpus("orfl/media/entity_render/tests/fuzz/corpus/model_file")
def model_files():
    return model_boundary_seeds()


@corpus("orfl/media/entity_render/tests/fuzz/corpus/anim2d")
def anim2d():
    return model_boundary_seeds()


@corpus("orfl/media/entity_render/tests/fuzz/corpus/sprite_animation")
def sprite_animation():
    # one record of 88 bytes {u64 hash, f32 frames per second, f32 start time, u8 columns, rows,
    # frame count, 1 byte, u32 end mode, 64 bytes}
    def record(fps=10.0, start=0.0, columns=4, rows=2, frames=8, end_mode=0):
        return u64(0) + f32(fps, start) + u8(columns, rows, frames, 0) + u32(end_mode) + bytes(64)
    return {
        "bound_record_cut.bin": record()[:87],
        # every cell of the largest sheet, and more frames than the sheet has cells
        "bound_frames_fill_sheet.bin": record(30.0, 0.0, 16, 16, 255, 1),
        "bound_frames_past_sheet.bin": record(10.0, 0.0, 2, 2, 5, 2),
        "bound_one_cell.bin": record(10.0, 0.0, 1, 1, 1, 0),
        # the animation ends exactly at time zero, and just after it
        "bound_ends_at_zero.bin": record(8.0, -1.0, 4, 2, 8, 1),
        "bound_ends_just_after_zero.bin": record(8.0, -0.999, 4, 2, 8, 1),
        # a frame rate so small that the end is past what a float holds
        "bound_end_overflows.bin": record(1e-38, 0.0, 16, 16, 255, 0),
    }


@corpus("orfl/media/world/tests/fuzz/corpus/color_grading")
def color_grading():
    # byte 0: file count - 1 (low two bits); per file a u16 length and the file: a 72-byte image
    # header (layers at 12, compression method at 48, unpacked size at 64), then the packed bytes.
    def grading(layers=16, unpacked=16, method=0, data=None):
        h = bytearray(72)
        h[0:4] = b"X\0\0\0"
        h[12:16] = u32(layers)
        h[48:52] = u32(method)
        h[64:68] = u32(unpacked)
        body = bytes(h) + (data if data is not None else bytes(range(unpacked % 256)))
        return u16(len(body)) + body

    def files(*each):
        return u8(len(each) - 1) + b"".join(each)
    return {
        # copied data one byte short of the unpacked size, and one byte over it
        "bound_data_one_short": files(grading(data=bytes(15))),
        "bound_data_one_over": files(grading(data=bytes(17))),
        "bound_header_cut": u8(0) + u16(71) + grading()[2:73],
        # four files whose unpacked sizes together are a byte more than the largest accepted (the
        # largest itself is not a seed: every replay of it would fill 256 MiB)
        "bound_total_size_one_past": files(*[grading(unpacked=(64 << 20) + 1, data=b"")] * 4),
        # four files whose layer counts together just fit 32 bits, then just do not
        "bound_layers_at_limit": files(*[grading(layers=0x3FFFFFFF)] * 4),
        "bound_layers_one_past": files(*[grading(layers=0x40000000)] * 4),
    }


@corpus("orfl/media/world/tests/fuzz/corpus/map_tile_items")
def map_tile_items():
    # u64 item count, 8 bytes, items of 528 bytes {name text[256], 32 u64 material hashes (0 ends
    # the list), u32 weight at 512, 4 bytes, u32 slot at 520, 4 bytes}; the fuzz program knows the
    # materials 11, 22 and 33.
    def item(name=b"rock", materials=(11,), weight=5, slot=0):
        hashes = list(materials) + [0] * (32 - len(materials))
        return name.ljust(256, b"\0")[:256] + u64(*hashes) + u32(weight, 0, slot, 0)
    head = lambda n: u64(n) + bytes(8)
    return {
        "bound_count_fills_entry": head(2) + item() + item(b"moss", (22, 33), 1, 11),
        "bound_count_one_past": head(3) + item() + item(b"moss") + item(b"dirt")[:8],
        "bound_item_cut": head(1) + item()[:527],
        "bound_count_wraps": head(0x8000000000000001) + item(),
        # the last slot, then the first one past it
        "bound_slot_last": head(1) + item(slot=11),
        "bound_slot_one_past": head(1) + item(slot=12),
        # a name ending on the field's last byte, and one filling the field with no end
        "bound_name_fills_field": head(1) + item(b"n" * 255),
        "bound_name_unended": head(1) + item(b"n" * 256),
        # all 32 material slots used, with no zero behind them
        "bound_materials_full": head(1) + item(materials=[11, 22, 33] * 10 + [11, 22]),
    }


@corpus("orfl/media/world/tests/fuzz/corpus/fluid_edge_shapes")
def fluid_edge_shapes():
    # byte 0: file count - 1 (low three bits); per file a name byte (fluid type in bits 4-6,
    # neighbour pattern in bits 0-3), a u16 length and the file: a 72-byte image header (width at 4,
    # height at 8, format at 48), then the pixels.
    def shape(name, pixels, width=8, height=4):
        h = bytearray(72)
        h[4:12] = u32(width, height)
        h[48:52] = u32(1)
        body = bytes(h) + pixels
        return u8(name) + u16(len(body)) + body

    def files(*each):
        return u8(len(each) - 1) + b"".join(each)
    return {
        # a header with no pixel behind it, and one with a single pixel byte
        "bound_header_only": files(shape(0x01, b"")),
        "bound_one_pixel_byte": files(shape(0x01, b"Z"), shape(0x02, b"Y")),
        "bound_header_cut": u8(0) + u8(0x01) + u16(71) + bytes(71),
        # a second layer one byte shorter, then one byte longer than the first
        "bound_layer_one_short": files(shape(0x01, b"Z" * 32), shape(0x02, b"Y" * 31)),
        "bound_layer_one_long": files(shape(0x01, b"Z" * 32), shape(0x02, b"Y" * 33)),
        "bound_no_height": files(shape(0x01, b"Z" * 32, 8, 0), shape(0x02, b"Y" * 32)),
    }


@corpus("orfl/media/world/tests/fuzz/corpus/vegetation_items")
def vegetation_items():
    # u64 item count, 8 bytes, items of 792 bytes {name[256], second name[256], 32 u64 material
    # hashes (0 ends the list), u32 weight at 768, kind at 772, light at 776, u8 width at 780,
    # height at 781, two random bytes, layer at 784, categories at 785, 6 bytes}.
    def item(name=b"shrub", weight=1, kind=0, w=1, h=1, materials=()):
        hashes = list(materials) + [0] * (32 - len(materials))
        return (name.ljust(256, b"\0")[:256] + b"\0" * 256 + u64(*hashes) + u32(weight, kind, 0) +
                u8(w, h, 0, 0, 0, 0) + bytes(6))
    head = lambda n: u64(n) + bytes(8)
    items = lambda *each: head(len(each)) + b"".join(each)
    # the largest footprint each kind of anchoring allows, then one cell more
    sizes = []
    for kind, w, h, w_past, h_past in [(0, 16, 16, 16, 17), (0, 16, 16, 17, 16), (2, 16, 16, 17, 16),
                                       (6, 16, 14, 16, 15), (7, 14, 16, 15, 16), (8, 17, 16, 18, 16),
                                       (15, 15, 15, 16, 15), (4, 16, 16, 16, 17)]:
        sizes += [item(b"fits%d" % kind, 1, kind, w, h), item(b"past%d" % kind, 1, kind, w_past, h_past)]
    return {
        "bound_count_fills_entry": items(item(), item(b"fern")),
        "bound_count_one_past": head(3) + item() + item(b"fern") + item(b"moss")[:8],
        "bound_item_cut": head(1) + item()[:791],
        "bound_count_wraps": head(0x8000000000000001) + item(),
        "bound_names_fill_field": items(item(b"n" * 255), item(b"m" * 256)),
        # weights that sum exactly to the largest u32, then one more
        "bound_weights_at_limit": items(item(b"a", 0x80000000), item(b"b", 0x7FFFFFFF)),
        "bound_weights_one_past": items(item(b"a", 0x80000000), item(b"b", 0x80000000)),
        "bound_footprints": items(*sizes),
    }


@corpus("standin/common/tests/fuzz/corpus/ozk_file")
def ozk_file():
    # "OZKA", u32 version 1, u32 member count; per member a u32 path length (1..1023), the path,
    # u32 kind (up to 0xFFFF), u64 size and the bytes. Nothing may follow the last member.
    def member(path=b"a", kind=1, data=b"", size=None):
        return u32(len(path)) + path + u32(kind) + u64(len(data) if size is None else size) + data
    head = lambda n: b"OZKA" + u32(1, n)
    return {
        # as many empty members (17 bytes each) as the bytes hold, then one more than they hold
        "bound_count_fills_file": head(3) + member(b"a") + member(b"b") + member(b"c"),
        "bound_count_one_past": head(4) + member(b"a") + member(b"b") + member(b"c"),
        "bound_member_cut": head(1) + member(b"a", 1, b"abcd")[:-1],
        # a member's bytes reaching exactly to the end, one past it, and one short of it
        "bound_size_at_end": head(1) + member(b"save/a", 2, b"abcd"),
        "bound_size_one_past": head(1) + member(b"save/a", 2, b"abcd", 5),
        "bound_trailing_byte": head(1) + member(b"save/a", 2, b"abcd") + b"x",
        "bound_size_wraps": head(1) + member(b"save/a", 2, b"abcd", 0xFFFFFFFFFFFFFFFF),
        # the longest path, then one byte longer; an empty path
        "bound_path_longest": head(1) + member(b"p" * 1023),
        "bound_path_one_long": head(1) + member(b"p" * 1024),
        "bound_path_empty": head(1) + member(b""),
        # the largest kind, then one past it
        "bound_kind_largest": head(1) + member(b"a", 0xFFFF),
        "bound_kind_one_past": head(1) + member(b"a", 0x10000),
        "bound_header_cut": head(1)[:11],
    }


@corpus("standin/common/tests/fuzz/corpus/ozk_file_check")
def ozk_file_check():
    # u64 the file's size, then its first bytes: the check made before a block of that size is
    # allocated. The size limit is 1 GiB (OZK_FILE_SIZE_LIMIT).
    limit = 1 << 30
    def one_member_to(total):
        # "OZKA", version 1, one member "m" of kind 3 reaching exactly to `total`: 29 header bytes
        return b"OZKA" + u32(1, 1) + u32(1) + b"m" + u32(3) + u64(total - 29)
    empty = u32(1) + b"a" + u32(0) + u64(0)
    two = b"OZKA" + u32(1, 2) + u32(1) + b"a" + u32(1) + u64(4) + b"abcd" + u32(1) + b"b" + u32(2) + u64(0)
    return {
        # a member to the end of a file of exactly the limit, then one byte past it
        "bound_size_at_limit": u64(limit) + one_member_to(limit),
        "bound_size_one_past_limit": u64(limit + 1) + one_member_to(limit + 1),
        # a member reaching exactly to the file's end, one byte past it, one byte short of it
        "bound_member_to_end": u64(1000) + one_member_to(1000),
        "bound_member_one_past_end": u64(999) + one_member_to(1000),
        "bound_member_one_short_of_end": u64(1001) + one_member_to(1000),
        # as many empty members as the size holds, then one more
        "bound_count_fills_size": u64(63) + b"OZKA" + u32(1, 3) + empty * 3,
        "bound_count_one_past_size": u64(63) + b"OZKA" + u32(1, 4) + empty * 3,
        # the bytes at hand ending inside the header, inside a member's data, inside the next header
        "bound_header_cut": u64(100) + two[:11],
        "bound_data_cut": u64(len(two)) + two[:31],
        "bound_next_header_cut": u64(len(two)) + two[:35],
        "bound_whole_file": u64(len(two)) + two,
        "bound_size_wraps": u64(0xFFFFFFFFFFFFFFFF) + one_member_to(1000),
    }


@corpus("standin/ozk/tests/fuzz/corpus/ozk_stringtable")
def ozk_stringtable():
    # u64 count, count u64 offsets into the text behind them, the NUL-terminated texts
    text = b"A\0BC\0"
    return {
        # offsets filling every byte behind the count, no text left
        "bound_count_fills_file": u64(2) + u64(0, 0),
        "bound_count_one_past": u64(3) + u64(0, 2) + text[:4],
        # a string starting on the last byte (its terminator), then one starting at the end
        "bound_offset_last_byte": u64(2) + u64(0, 4) + text,
        "bound_offset_at_end": u64(2) + u64(0, 5) + text,
        "bound_offset_cut": u64(2) + u64(0) + u32(2),
        "bound_count_wraps": u64(0x2000000000000001) + u64(0) + text,
    }


@corpus("orfl/media/world/tests/fuzz/corpus/paperdoll_block")
def paperdoll_block():
    # u64 command count, then that many NUL-terminated commands, all inside the component
    return {
        # the last command's terminator on the component's last byte, then missing
        "bound_texts_fill_block": u64(2) + b"hat red\0boots\0",
        "bound_last_text_cut": u64(2) + b"hat red\0boots",
        # one command more than the block holds
        "bound_count_one_past": u64(3) + b"hat red\0boots\0",
        "bound_count_only": u64(0),
        "bound_count_cut": u64(1)[:7],
        "bound_count_wraps": u64(0xFFFFFFFFFFFFFFFF) + b"a\0",
    }


@corpus("km_sys/tests/fuzz/corpus/decompress")
def decompress():
    # byte 0: method (value % 5: copy, lz4, lz4 high, two unknown) and output room (value >> 3,
    # times 311, modulo 4 * size + 64); the rest the packed bytes.
    def control_for(method, packed, room):
        for control in range(256):
            if control % 5 == method and ((control >> 3) * 311) % (4 * len(packed) + 64) == room:
                return u8(control)
        return None

    # "abcd", then a match of 8 bytes 4 back (or, `back` 5, one byte before the start), then n
    # closing literals (5 at least): 12 + n bytes out. The closing run's length is picked so that a
    # control byte gives the wanted room.
    def lz4(n, back=4):
        return u8(0x44) + b"abcd" + u16(back) + u8(min(n, 15) << 4) + \
            (u8(n - 15) if n >= 15 else b"") + bytes(range(97, 97 + n))

    def copy(n):
        return bytes(range(48, 48 + n))

    seeds = {}
    for name, method, make, out, extra in [("lz4_room_exact", 1, lz4, 12, 0), ("lz4_room_one_short", 1, lz4, 12, -1),
                                           ("lz4_room_one_over", 1, lz4, 12, 1),
                                           ("lz4_offset_before_start", 1, lambda n: lz4(n, 5), 12, 0),
                                           ("copy_room_exact", 0, copy, 0, 0),
                                           ("copy_room_one_short", 0, copy, 0, -1)]:
        for n in range(5, 60):
            control = control_for(method, make(n), out + n + extra)
            if control is not None:
                seeds["bound_" + name] = control + make(n)
                break
    # a block whose closing literals are cut by one byte
    seeds["bound_lz4_cut"] = seeds["bound_lz4_room_exact"][:-1]
    return seeds


@corpus("orfl/media/ui/tests/fuzz/corpus/savegame")
def savegame():
    # the version member: u32 tag, 132 bytes, a 2048-byte history text; the same bytes are also
    # read as a bare history text and as the front of the game's summary.
    history = (b"Orefall version 1.2.3," * 100)[:2048]
    record = u32(0x400000) + bytes(132) + history
    return {
        # a history filling its field with no terminator, a member one byte longer, one cut short
        "bound_history_fills_field": record,
        "bound_member_one_longer": record + b"9",
        "bound_member_cut": record[:-1],
        # a whole record whose history ends on the last byte the in-place read searches, then on
        # the field's last byte (read from a copy); a short history one byte short of a record
        "bound_member_exact_history_ends": record[:-2] + b"\0" + b"x",
        "bound_member_exact_history_ends_last": record[:-1] + b"\0",
        "bound_member_cut_history_ends": u32(0x400000) + bytes(132) + b"Orefall version 1.2.3\0" + bytes(2048 - 23),
        # version numbers at and past what 32 bits hold
        "bound_version_numbers": b"Orefall version 4294967295.4294967295.4294967295.4294967295,"
                                 b"Orefall version 4294967296.99999999999999999999.1.1",
    }


@corpus("orfl/media/world/tests/fuzz/corpus/rope_component")
def rope_component():
    # {u32 point count, f32 segment length, 16 bytes (the pin at 8..19), u64 segment definition};
    # the fuzz program's entity manager makes at most 301 segment entities.
    def rope(points, length=0.5):
        return u32(points) + f32(length) + bytes(4) + f32(6.0, 5.5, 0.0) + u64(1510)
    return {
        "bound_points_at_limit": rope(301),
        "bound_points_one_past": rope(302),
        "bound_one_point": rope(1),
        "bound_entry_cut": rope(6)[:31],
        "bound_entry_one_longer": rope(6) + b"x",
    }


@corpus("orfl/media/gamegfx/tests/fuzz/corpus/gsync")
def gsync():
    # items of {u8 kind, u8 shift, u16 length, payload}; a payload is followed by zeros. Id lists
    # carry a u64 count (the enable lists a u32 first), then per id its record.
    def item(kind, payload, shift=0):
        return u8(kind, shift) + u16(len(payload)) + payload
    create = item(0, u64(1)) + item(1, b"")
    spawn = lambda *ids: b"".join(item(6, u16(i) + bytes(65)) for i in ids)
    last, past = 65534, 65535  # the largest entity id, and the id space's size
    seeds = {}
    for name, kind, head, per in [("despawn", 7, b"", 2), ("positions", 9, b"", 14), ("flip_x", 11, b"", 3),
                                  ("transforms", 12, b"", 27), ("enable", 13, u32(1), 2),
                                  ("parent", 15, b"", 8), ("flag_table", 32, b"", 3)]:
        record = lambda i: u16(i) + bytes(per - 2)
        body = record(last) + record(past) + record(1)
        # a count of the whole id space (zeros behind the three records), and one past it
        seeds["bound_%s_count_at_space" % name] = create + spawn(1, last) + item(kind, head + u64(65535) + body)
        seeds["bound_%s_count_one_past" % name] = create + spawn(1, last) + item(kind, head + u64(65536) + body)
    seeds["bound_event_count_at_space"] = create + spawn(1) + item(17, u64(0) + u64(65535) + u16(1, last, past))
    seeds["bound_event_count_one_past"] = create + spawn(1) + item(17, u64(0) + u64(65536) + u16(1, last, past))
    seeds["bound_spawn_ids"] = create + spawn(last, past, 0, 1) + item(31, b"")
    # flag-table cells at both ends of -16..15 and one past each (signed row and column bytes)
    cells = [(-16, -16), (15, 15), (-17, 0), (0, 16), (16, -17)]
    signed = lambda v: struct.pack("<%db" % len(v), *v)
    seeds["bound_flag_table_cells"] = item(32, u64(len(cells)) + u8(*[1] * len(cells)) +
                                           signed([r for r, _ in cells]) + signed([c for _, c in cells]))
    return seeds


@corpus("orfl/media/ui/tests/fuzz/corpus/lobby_events")
def lobby_events():
    # steps of 129 bytes: the message number (low bits of the tether group: 4 entered with a name,
    # 5 destroyed, 6 member added {u64 id, u8 self}, 7 removed {u64 id}, 8 owner changed {u64 id}),
    # then the 128 payload bytes.
    step = lambda number, payload=b"": u8(number) + payload.ljust(128, b"\0")
    return {
        # names of the longest kept length, one byte longer, and one filling the payload
        "bound_name_longest.bin": step(4, b"n" * 59) + step(4, b"m" * 60) + step(4, b"o" * 128),
        # a full member list, then one member more, then one leaves and one comes back
        "bound_members_fill_list.bin": b"".join(step(6, u64(i + 1)) for i in range(4096)) +
                                       step(6, u64(5000) + u8(1)) + step(7, u64(1)) + step(6, u64(5001)),
        "bound_step_cut.bin": step(6, u64(7))[:9] + step(4, b"abc")[:60],
    }


@corpus("tether/tests/fuzz/corpus/p2p")
def p2p():
    # steps: 0 a raw packet {who (sender by who % 5, a for 0; 0x80: the length is shifted), u16 packet size,
    # u16 length field (then a shift byte), seed}; 1 a real message from a {u16 length - 8, seed};
    # 2 receive {count - 1}. A message's first packet carries its total length; packets carry 1024
    # bytes, messages up to 16 MiB.
    def raw(size, length, shift=None, who=0):
        if shift is not None:
            who = 0x82  # 0x80 and still sender a (who % 5 == 0), on channel 2
        return u8(0, who) + u16(size, length) + (u8(shift) if shift is not None else b"") + u8(5)
    receive = u8(2, 3)
    real = lambda length: u8(1) + u16(length - 8) + u8(9)
    return {
        # one-packet messages: the shortest, one byte short of a header, a packet shorter than a header
        "bound_header_only": raw(8, 8) + receive + raw(8, 7) + receive + raw(7, 8) + receive,
        # a full first packet that is the whole message, one byte more claimed, one byte short of full
        "bound_first_packet_full": raw(1024, 1024) + receive + raw(1024, 1025) + raw(1, 1) + receive,
        "bound_first_packet_short": raw(1023, 1024) + receive + raw(1025, 1025) + receive,
        # the longest message a length field may claim, then one step past it
        "bound_length_largest": raw(1024, 0x8000, 9) + receive + raw(1024, 0x8001, 9) + receive,
        # a two-packet message whose second packet ends it exactly, is one byte long, one short
        "bound_second_packet_exact": raw(1024, 2048) + raw(1024, 0) + receive,
        "bound_second_packet_long": raw(1024, 2048) + raw(1025, 0) + receive,
        "bound_second_packet_short": raw(1024, 2048) + raw(1023, 0) + receive + real(8) + receive,
        # real messages of one full packet and of one byte more
        "bound_real_packet_edges": real(1024) + real(1025) + real(2048) + receive + receive + receive,
    }


@corpus("herald/tests/fuzz/corpus/playfab")
def playfab():
    # byte 0: status and event count (0x08: 200, three events); the rest the login answer, read into
    # a 4096-byte response and tokenized into 2048 tokens before the token list grows.
    def answer(token=b"tok3n==", pad=0):
        return (b'{"code":200,"status":"OK","data":{"EntityToken":{"EntityToken":"' + token +
                b'","TokenExpiration":"2030-01-01T00:00:00Z","Entity":{"Id":"A1B2C3","Type":'
                b'"title_player_account"}}}}' + b" " * pad)
    room = 4096 - len(answer(b""))
    return {
        # an answer exactly filling the response, then one byte longer (cut by the response)
        "bound_answer_fills_response": u8(0x08) + answer(pad=4096 - len(answer())),
        "bound_answer_one_past": u8(0x08) + answer(pad=4097 - len(answer())),
        # the longest token the response can carry
        "bound_token_fills_response": u8(0x08) + answer(b"t" * room),
        # as many tokens as are held before the list grows
        "bound_tokens_fill_list": u8(0x08) + b"[" + b"0," * 2046 + b"0] ",
    }


@corpus("km_sys/tests/fuzz/corpus/json")
def json():
    # byte 0: how far a given length reaches past the terminator; the rest the text. The tokenizer
    # nests containers 1024 deep at most; the fuzz program starts with room for 4 tokens.
    return {
        "bound_depth_at_limit": u8(0) + b"[" * 1024 + b"]" * 1024,
        "bound_depth_one_past": u8(0) + b"[" * 1025 + b"]" * 1025,
        "bound_tokens_fill_room": u8(1) + b"[0,1,2]",
        "bound_tokens_one_past_room": u8(1) + b"[0,1,2,3]",
        # texts cut in a string, an escape, a \u escape, a literal and a number
        "bound_cut_string": u8(2) + b'{"key":"val',
        "bound_cut_escape": u8(2) + b'["a\\',
        "bound_cut_unicode": u8(2) + b'["\\u00e',
        "bound_cut_literal": u8(2) + b"[tru",
        "bound_cut_number": u8(0xFF) + b"-1.5e",
    }


@corpus("core/tests/fuzz/corpus/argument_files")
def argument_files():
    # byte 0: bit 0 lenient, bit 1 the launcher's settings form, bit 2 f3 a folder, bit 3 f2 a FIFO;
    # then sections split by 0xFF: the command line (one word a line), files f0..f3. --many and -D
    # take two values at most, --one one.
    sections = lambda control, *parts: u8(control) + b"\xff".join(parts)
    bad = lambda n: b" ".join(b"--bad%d" % i for i in range(n))
    return {
        # twenty refused words (every one reported), then twenty-one (the last only counted)
        "bound_reports_at_limit": sections(1, b"-o\nf0", bad(20)),
        "bound_reports_one_past": sections(1, b"-o\nf0", bad(21)),
        # each option with as many values as it takes, then one more
        "bound_values_at_limit": sections(1, b"-f\nf0", b"-m a -m b -Dx=1 -Dy=2 -z one"),
        "bound_values_one_past": sections(1, b"-f\nf0", b"-m a -m b -m c -Dx=1 -Dy=2 -Dz=3 -z one -z two"),
        # files ending inside a quote, right after an option that wants a value, and on a quote
        "bound_file_ends_in_quote": sections(0, b"-f\nf0", b'-m "one two'),
        "bound_file_ends_after_option": sections(1, b"-f\nf0\n-o\nf1", b"-m", b"-z"),
        "bound_file_ends_on_quote": sections(1, b"-f\nf0", b'-m "'),
        "bound_settings_ends_after_option": sections(3, b"", b"-m one -z"),
        # -n and -l at the largest and smallest numbers they read, then one past each
        "bound_numbers_at_limit": sections(0, b"-n\n18446744073709551615\n-l\n\\-9223372036854775808"),
        "bound_numbers_one_past": sections(0, b"-n\n18446744073709551616\n-l\n\\-9223372036854775809"),
        # the command line's space-separated file f1 named by the settings file, and by a file that
        # the settings file names: it is read as the command line gives it, and its value wins; and
        # named behind a working folder the settings file enters, which moves the run, not the name
        "settings_names_space_file": sections(18, b"", b"-f\nf1"),
        "settings_chain_names_space_file": sections(18, b"", b"-o\nf2", b"", b"-f\nf1"),
        "settings_enters_and_names_space_file": sections(22, b"", b"--working-dir\nf3\n-o\nf1"),
    }


@corpus("km_sys/tests/fuzz/corpus/text")
def text():
    # byte 0: base (2 + value % 15) and the rooms the conversions get; the rest the bytes.
    # Control 8 reads numbers in base 10.
    return {
        "bound_u64_largest": u8(8) + b"18446744073709551615",
        "bound_i64_largest": u8(8) + b"9223372036854775807",
        "bound_i64_one_past": u8(8) + b"9223372036854775808",
        "bound_i64_one_below": u8(8) + b"-9223372036854775809",
        # the largest code point, the first past it, a surrogate, and a character cut at the end
        "bound_utf8_largest": u8(8) + b"a\xf4\x8f\xbf\xbf",
        "bound_utf8_one_past": u8(8) + b"a\xf4\x90\x80\x80",
        "bound_utf8_surrogate": u8(8) + b"a\xed\xa0\x80",
        "bound_utf8_cut": u8(8) + b"a\xe2\x82",
        # a two-character text re-encoded into rooms of 3 and 4 bytes: exactly, and one more
        "bound_utf8_room_exact": u8(8) + b"a\xc3\xa9",
        "bound_utf8_room_one_more": u8(9) + b"a\xc3\xa9",
        # a UTF-16 high surrogate as the last unit
        "bound_utf16_cut_pair": u8(8) + b"a\0\x3d\xd8",
    }


@corpus("orfl/media/gamegfx/tests/fuzz/corpus/spawn_commands")
def spawn_commands():
    # byte 0: the palette's entry count; 16 bytes: the palette name the colour chain yields; then
    # commands (tokens split by ':'), one a line. The palette record holds 32 entries, a command 32
    # tokens.
    palette = lambda count: u8(count) + b"warm".ljust(16, b"\0")
    colour = b"spawn\nname:arm\ncolor:PALETTE\nspawn:parent:arm\ncolor:PALETTE"
    tokens = lambda n: b"spawn" + b":x" * (n - 1)
    return {
        "bound_palette_full": palette(32) + colour,
        "bound_palette_one_past": palette(33) + colour,
        "bound_palette_one_entry": palette(1) + colour,
        "bound_tokens_at_limit": palette(2) + tokens(32) + b"\nmodel" + b":m" * 31,
        "bound_tokens_one_past": palette(2) + tokens(33) + b"\nmodel" + b":m" * 32,
    }


@corpus("orfl/media/ui/tests/fuzz/corpus/savegame_preview")
def savegame_preview():
    # a 72-byte image record (the image data's size at byte 64), then the image data
    def member(announced, data):
        record = bytearray(72)
        record[4:12] = u32(4, 2)
        record[64:68] = u32(announced)
        return bytes(record) + data
    return {
        "whole_picture": member(8, bytes(range(1, 9))),
        "bound_data_to_end": member(8, bytes(8)),
        "bound_data_one_past": member(9, bytes(8)),
        "bound_no_data": member(0, b""),
        "bound_record_cut": member(0, b"")[:71],
        "bound_data_largest_claim": member(0xFFFFFFFF, bytes(8)),
    }


@corpus("km_sys/tests/fuzz/corpus/set_record")
def set_record():
    # magic, u32 folder count, u32 entry count; folders {u64 device, u64 inode, u16 path size,
    # path}; entries {u32 folder, u8 existed, new file and old file {u64 device, inode, size,
    # seconds, u32 nanoseconds}, 24-byte kept name, u16 name size, name}
    def folder(path=b"/a", inode=6):
        return u64(5, inode) + u16(len(path)) + path

    def stamp(inode=0, nanoseconds=0):
        return u64(5 if inode else 0, inode, 3 if inode else 0, 1700000000 if inode else 0) + u32(nanoseconds)

    def entry(index=0, name=b"a", existed=1, nanoseconds=0, kept=b".kmkeep-0123456789abcdef"):
        return (u32(index) + u8(existed) + stamp(70, nanoseconds) + stamp(71 if existed else 0) + kept +
                u16(len(name)) + name)

    def record(folders, entries, folder_count=None, entry_count=None):
        return (b"kmset2\n\0" + u32(len(folders) if folder_count is None else folder_count,
                                    len(entries) if entry_count is None else entry_count) +
                b"".join(folders) + b"".join(entries))

    one = record([folder()], [entry()])
    two = record([folder(), folder(b"/b", 7)], [entry(), entry(1, b"new file", 0)])
    longest = b"/" + b"x" * 4094  # PATH_MAX less its terminator
    return {
        "one_entry": one,
        "two_folders": two,
        "earlier_form": b"kmset1\n\0" + one[8:],
        "target_parent": record([folder()], [entry(name=b"../victim")]),
        "target_separator": record([folder()], [entry(name=b"sub/file")]),
        "target_temporary": record([folder()], [entry(name=b".kmtmp-0123456789abcdef")]),
        "target_unlocked_record": record([folder()], [entry(name=b".kmsetu-0123456789abcdef")]),
        "kept_other_form": record([folder()], [entry(kept=b".kmkeep-0123456789ABCDEF")]),
        "folder_relative": record([folder(b"a")], [entry()]),
        # a set of one folder may hold no path for it; a set of two may not
        "folder_no_path_alone": record([folder(b"")], [entry()]),
        "folder_no_path_of_two": record([folder(), folder(b"", 7)], [entry(), entry(1, b"new file", 0)]),
        "folder_twice": record([folder(), folder()], [entry(), entry(1)]),
        "folder_unused": record([folder(), folder(b"/b", 7)], [entry()]),
        "trailing_byte": one + b"x",
        "cut_in_entry": two[:-12],
        # as many folders as the bytes could hold at one byte of path each, and one more
        "bound_folder_count_fills": record([folder()], [entry()], folder_count=(len(one) - 16) // 19),
        "bound_folder_count_one_over": record([folder()], [entry()], folder_count=(len(one) - 16) // 19 + 1),
        "bound_folder_count_largest": record([folder()], [entry()], folder_count=0xFFFFFFFF),
        "bound_folder_count_zero": record([folder()], [entry()], folder_count=0),
        "bound_entry_count_fills": record([folder()], [entry()], entry_count=1),
        "bound_entry_count_one_over": record([folder()], [entry()], entry_count=2),
        "bound_entry_count_largest": record([folder()], [entry()], entry_count=0xFFFFFFFF),
        "bound_entry_count_zero": record([folder()], [entry()], entry_count=0),
        "bound_path_longest": record([folder(longest)], [entry()]),
        "bound_path_one_over": record([folder(longest + b"x")], [entry()]),
        "bound_path_to_end": (b"kmset2\n\0" + u32(1, 1) + u64(5, 6) + u16(3) + b"/ab"),
        "bound_path_past_end": (b"kmset2\n\0" + u32(1, 1) + u64(5, 6) + u16(4) + b"/ab"),
        "bound_folder_index_last": record([folder(), folder(b"/b", 7)], [entry(1), entry(0, b"b")]),
        "bound_folder_index_one_over": record([folder(), folder(b"/b", 7)], [entry(2), entry(0, b"b")]),
        "bound_name_longest": record([folder()], [entry(name=b"n" * 255)]),
        "bound_name_one_over": record([folder()], [entry(name=b"n" * 256)]),
        "bound_name_past_end": one[:-3] + u16(2) + b"a",
        "bound_nanoseconds_largest": record([folder()], [entry(nanoseconds=999999999)]),
        "bound_nanoseconds_one_over": record([folder()], [entry(nanoseconds=1000000000)]),
        "bound_flag_one_over": record([folder()], [entry(existed=2)]),
    }


def main():
    only = set(sys.argv[1:])
    for folder, make in sorted(SEEDS.items()):
        if only and os.path.basename(folder) not in only:
            continue
        path = os.path.join(ROOT, folder)
        os.makedirs(path, exist_ok=True)
        for name, data in sorted(make().items()):
            with open(os.path.join(path, name), "wb") as out:
                out.write(data)
        print("%-56s %d seeds" % (folder, len(make())))


if __name__ == "__main__":
    main()
