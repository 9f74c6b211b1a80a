#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets (run from anywhere; the seeds are kept in
the repo, this only shows how each was made)."""
import os, struct, uuid
HERE = os.path.dirname(os.path.abspath(__file__))

def put(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), 'wb') as f:
        f.write(data)

def field(b): return struct.pack('<H', len(b)) + b
def u16s(text): return text.encode('utf-16-le') + b'\0\0'
def node(t, s, body): return struct.pack('<BBH', t, s, 4 + len(body)) + body
END = node(0x7F, 0xFF, b'')
def pci(dev, fn): return node(1, 1, bytes([fn, dev]))
def acpi(): return node(2, 1, struct.pack('<II', 0x0A0341D0, 0))
def sata(port): return node(3, 18, struct.pack('<HHH', port, 0xFFFF, 0))
GPT_GUID = uuid.UUID('5b3f1e2a-9c4d-4e8f-a1b2-0c1d2e3f4a5b').bytes_le
def hd(part, guid=GPT_GUID): return node(4, 1, struct.pack('<IQQ', part, 2048, 204800) + guid + bytes([2, 2]))
def filepath(p): return node(4, 4, u16s(p))
def usb(port): return node(3, 5, bytes([port, 0]))
def mac(): return node(3, 11, bytes([0x52, 0x54, 0, 0x12, 0x34, 0x56]) + bytes(26) + bytes([1]))
DISK = acpi() + pci(0x17, 0) + sata(0)
PARTITION = DISK + hd(1) + END
SHORT = hd(1) + filepath('\\EFI\\BOOT\\BOOTX64.EFI') + END

def load_option(desc, path, optional=b'', trailer=None, attrs=1):
    b = struct.pack('<IH', attrs, len(path)) + u16s(desc) + path + optional
    if trailer is not None:
        b += struct.pack('<I', trailer) + b'ISZQ'
    return b

def record(nums, order, enabled, listed=1, user=0):
    c = len(nums)
    b = struct.pack('<H', c) + bytes(order + [0] * (25 - c))
    b += b''.join(struct.pack('<H', n) for n in nums + [0] * (25 - c))
    return b + bytes([listed, user]) + bytes(enabled + [0] * (25 - c))

# BootOrderRecordFuzz: flags (1 UEFI, 2 legacy, 4 BootOrder), number, pick, three fields.
order = struct.pack('<4H', 3, 1, 5, 0x10)
uefi = record([1, 3, 5], [2, 1, 3], [1, 1, 0])
legacy = record([0x10, 0x11], [1, 2], [1, 1])
put('BootOrderRecordFuzz', 'three-entries', bytes([7]) + struct.pack('<H', 3) + bytes([1]) + field(uefi) + field(legacy) + field(order))
put('BootOrderRecordFuzz', 'one-entry', bytes([7]) + struct.pack('<H', 7) + bytes([0]) + field(record([7], [1], [1])) + field(record([7], [1], [0])) + field(struct.pack('<H', 7)))
put('BootOrderRecordFuzz', 'legacy-delete', bytes([7]) + struct.pack('<H', 0x11) + bytes([0]) + field(record([], [], [])) + field(legacy) + field(order))

# LoadOptionFuzz: number, the Boot#### image, then raw bytes read as a path and as path text.
put('LoadOptionFuzz', 'hd-short-form', struct.pack('<H', 1) + field(load_option('Windows Boot Manager', SHORT, b'WINDOWS\0', 0x11)) + PARTITION)
put('LoadOptionFuzz', 'usb-no-trailer', struct.pack('<H', 0x2A) + field(load_option('USB', DISK[:0] + pci(0x14, 0) + usb(3) + END, uuid.UUID('8108ac4e-9f11-4d59-850e-e21a522c59b2').bytes_le)) + u16s('PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)'))
put('LoadOptionFuzz', 'bbs', struct.pack('<H', 0x10) + field(load_option('SATA HDD', node(5, 1, struct.pack('<HH', 2, 0x120) + b'HDD\0'), struct.pack('<H', 4), 0x5 << 3)) + mac() + END)

# ConfigBlockFuzz: the GUID looked for, then the table (36-byte header, blocks of a 28-byte header).
def block(guid, data): return struct.pack('<HHI', 0, 28 + len(data), 0) + guid + struct.pack('<I', 1) + data
ME = uuid.UUID('67ed113b-d4ab-43f5-9c3c-354415aa475c').bytes_le
CPU = uuid.UUID('a6fbf224-1bf6-4b24-8379-cc4e406f2246').bytes_le
blocks = block(CPU, bytes(12)) + block(ME, bytes([1, 0, 1, 0])) + block(CPU, bytes(4))
def table(blocks, count, used=None):
    used = 36 + len(blocks) if used is None else used
    return struct.pack('<HH', 0, used) + bytes(26) + struct.pack('<H', count) + bytes(4) + blocks
put('ConfigBlockFuzz', 'three-blocks', ME + table(blocks, 3))
put('ConfigBlockFuzz', 'second-cpu', CPU + table(blocks, 3, 36 + 40 + 32 + 10))

# RtcTimeFuzz: four busy counts (UINT16, one per read of the six registers), the six BCD
# registers and register A, then for reads 2..4 a mask of the registers that changed and their
# new values, then two or three times (year - 2000, month, day, hour, minute, second).
def rtc(busy, regs, changes, times):
    b = struct.pack('<4H', *busy) + bytes(regs)
    for mask, values in changes:
        b += bytes([mask]) + bytes(values)
    return b + b''.join(bytes(t) for t in times)
put('RtcTimeFuzz', 'steady', rtc([0] * 4, [0x30, 0x59, 0x23, 0x28, 0x02, 0x24, 0x26], [(0, [])] * 3,
                                 [(24, 2, 28, 23, 58, 0), (24, 2, 1, 0, 0, 0), (24, 3, 1, 0, 0, 10)]))
put('RtcTimeFuzz', 'roll-over', rtc([3, 1999, 0, 0], [0x59, 0x59, 0x23, 0x31, 0x12, 0x99, 0x26], [(0x3F, [0, 0, 0, 1, 1, 0]), (0, []), (0, [])],
                                    [(99, 12, 30, 12, 0, 0), (23, 1, 31, 23, 59, 59), (23, 2, 1, 0, 0, 1)]))
put('RtcTimeFuzz', 'stuck', rtc([0, 2000, 0, 0], [0] * 7, [(1, [1])] + [(0, [])] * 2, [(0, 1, 1, 0, 0, 0)] * 3))
put('RtcTimeFuzz', 'torn-every-time', rtc([0] * 4, [1, 2, 3, 4, 5, 6, 0x26], [(1, [7]), (1, [8]), (1, [9])], [(0, 1, 1, 0, 0, 0)] * 3))

# BootExecutionFuzz: BootOrder, the two records, QZ_BootOptions, then three (number, Boot####).
bo = load_option('Windows Boot Manager', SHORT, b'WINDOWS\0', 0x11)
usbo = load_option('USB', pci(0x14, 0) + usb(3) + END, b'', 0x1 << 3)
put('BootExecutionFuzz', 'two-options', field(struct.pack('<3H', 1, 2, 1)) + field(record([1, 2], [1, 2], [1, 1])) + field(record([], [], [])) +
    field(bytes([1, 1, 1, 0, 1, 1])) + struct.pack('<H', 1) + field(bo) + struct.pack('<H', 2) + field(usbo) + struct.pack('<H', 3) + field(load_option('Windows Boot Manager', SHORT, b'OTHER\0', 0x11)) + bytes([1, 2, 0, 1, 2]))

# OemSmbiosFuzz: the board PCDs (board id, major, minor, version low half, and one spare), then (variable pick, value) pairs; pick 0 QZ_MUD, 1 QZ_TAGS, 2 FactoryConfig, 3 BuildId,
# 4 the UUID override, 5 FactoryConfigFlags; another pick names a variable (then its value).
def mud(serial, sku, family, board, product, uid):
    def text(s, n): return s.encode('utf-16-le').ljust(n, b'\0')
    return (text(serial, 64) + text(sku, 64) + text(family, 64) + text(board, 64) + text(product, 118) + uid)[:390].ljust(390, b'\0')
m = mud('5CG1234XYZ', '8A5F', 'Qz Elite', 'PCBA-1', 'Qz Elite 840', uuid.UUID('2b7a9c3e-1d4f-4a6b-8c9d-0e1f2a3b4c5d').bytes_le)
put('OemSmbiosFuzz', 'factory', struct.pack('<5H', 0x8A5F, 1, 2, 0x010203 & 0xFFFF, 0) + bytes([0]) + field(m) + bytes([1]) + field('ASSET-42'.encode('utf-16-le').ljust(324, b'\0')) +
    bytes([2]) + field(bytes(range(26))) + bytes([3]) + field(b'BUILD-0042\0') + bytes([9]) + field(u16s('FBYTE#')) + field(b'x'))

# HddpShortFormFuzz: partition count, partition paths, the HDDP cache, then the short form.
OTHER = DISK[:-0 or None] + hd(2, uuid.UUID('11111111-2222-3333-4444-555555555555').bytes_le) + END
put('HddpShortFormFuzz', 'present', bytes([2]) + field(OTHER) + field(PARTITION) + field(OTHER) + SHORT)
put('HddpShortFormFuzz', 'cached', bytes([1]) + field(PARTITION) + field(OTHER[:-4] + node(0x7F, 0x01, b'') + PARTITION) + SHORT)
put('HddpShortFormFuzz', 'absent', bytes([1]) + field(OTHER) + field(b'') + SHORT)

# DiskSectorFuzz: flags (1 removable, 2 no media, block size index << 2), last block, then up to
# eight (LBA, block) pairs.
def mbr(starts):
    b = bytearray(512)
    for i, s in enumerate(starts):
        b[446 + i * 16 + 4] = 0x07
        b[446 + i * 16 + 8:446 + i * 16 + 12] = struct.pack('<I', s)
    b[510:512] = b'\x55\xaa'
    return bytes(b)
fve = bytearray(512); fve[0:3] = b'\xeb\x58\x90'; fve[3:11] = b'-FVE-FS-'; fve[11:13] = struct.pack('<H', 512); fve[510:512] = b'\x55\xaa'
put('DiskSectorFuzz', 'bitlocker-partition', bytes([0]) + struct.pack('<I', 4095) + struct.pack('<I', 0) + mbr([2048]) + struct.pack('<I', 2048) + bytes(fve))
iso = bytearray(2048); iso[0] = 0; iso[1:6] = b'CD001'; iso[6] = 1; iso[7:30] = b'EL TORITO SPECIFICATION'; iso[71:75] = struct.pack('<I', 19)
put('DiskSectorFuzz', 'el-torito', bytes([1 | (1 << 2)]) + struct.pack('<I', 63) + struct.pack('<I', 17) + bytes(iso))
put('DiskSectorFuzz', 'el-torito-512', bytes([1]) + struct.pack('<I', 255) + struct.pack('<I', 68) + bytes(iso[:512]))
# A 512-byte-block medium that ends inside ISO block 17 (its blocks 68..71).
put('DiskSectorFuzz', 'ends-in-block-17', bytes([1]) + struct.pack('<I', 70) + struct.pack('<I', 68) + bytes(iso[:512]))

# SavedTrainingDataFuzz: fix-up flag, two-point mode, then the image (Size and CRC fixed up by the target).
img = bytearray(6247)
struct.pack_into('<III', img, 4452, 9, 0x906E0, 1)          # stepping code, family, generation
img[4464:4468] = bytes([3, 8, 8, 0])
struct.pack_into('<I', img, 4477, 2)                         # channel 0 populated
struct.pack_into('<I', img, 4477 + 177, 2)                   # its first DIMM used
struct.pack_into('<I', img, 4477 + 843 + 177, 7)             # channel 1's first DIMM: a status no restore copies
put('SavedTrainingDataFuzz', 'fast-boot', bytes([1, 0]) + bytes(img))
put('SavedTrainingDataFuzz', 'two-point-low', bytes([1, 3]) + bytes(img))
put('SavedTrainingDataFuzz', 'not-fixed-up', bytes([0, 0]) + bytes(img))
# PostAuthDisplayFuzz: a flag (1 EDID, 0 type-1 record); EDID: horizontal and vertical resolution,
# a NULL-EDID flag, then the EDID as a field; record: the rest of the input.
def edid(h_cm, v_cm, size=128):
    e = bytearray(size)
    if size >= 8: e[0:8] = b'\x00\xff\xff\xff\xff\xff\xff\x00'
    if size > 0x16: e[0x15], e[0x16] = h_cm, v_cm
    return bytes(e)
put('PostAuthDisplayFuzz', 'edid-wide', b'\x01' + struct.pack('<II', 1280, 800) + b'\x00' + field(edid(32, 25)))
put('PostAuthDisplayFuzz', 'edid-short', b'\x01' + struct.pack('<II', 1024, 768) + b'\x00' + field(bytes(0x10)))
put('PostAuthDisplayFuzz', 'type1-lan', b'\x00' + bytes([1, 27]) + bytes(22) + b'\x05\x00\x00' + b'\x00\x00')
put('PostAuthDisplayFuzz', 'type1-short', b'\x00' + bytes([1, 24]) + bytes(22) + b'\x05\x00\x00')

# BriskBootFuzz: CMOS 0x6B, 0x6D, 0x6E, RTC 0x0E; QZ_BootOptions, OsIndications,
# MpmResetPhysicalPresence, SmcPhysicalPresence; the UEFI and legacy records; three
# {number, Boot####, Boot%08x} triples. A fast POST whose one entry is a SATA fixed disk on port 3
# (class 2 in the trailer), and a POST with an F3 request pending.
def record(numbers, list_enabled=1):
    r = bytearray(104)
    struct.pack_into('<H', r, 0, len(numbers))
    for i, n in enumerate(numbers):
        r[2 + i] = i + 1
        struct.pack_into('<H', r, 27 + 2 * i, n)
        r[79 + i] = 1
    r[77] = list_enabled
    return bytes(r)
def boot_option(desc, path, ext):
    return struct.pack('<IH', 1, len(path)) + u16s(desc) + path + struct.pack('<II', ext, 0x515A5349)
SATA3 = acpi() + pci(0x17, 0) + sata(3) + hd(1) + filepath('\\EFI\\OS\\loader.efi') + END
put('BriskBootFuzz', 'fast-one-entry', bytes([1, 0, 0, 0]) + field(bytes([0, 0, 1, 0, 1, 1])) + field(b'') + field(b'')
    + field(b'') + field(record([1])) + field(record([])) + struct.pack('<H', 1) + field(boot_option('disk', SATA3, 0x10))
    + field(b''))
put('BriskBootFuzz', 'hotkey-pending', bytes([1, 0x0D, 0, 0]) + field(bytes([0, 0, 1, 0, 1, 1])))

# PostAuthUserListFuzz: a count byte, then 188-byte user records (handle, name at 8, qualifier at 50).
def user(name, qual='', handle=1):
    r = bytearray(188)
    struct.pack_into('<Q', r, 0, handle)
    n = name.encode('utf-16-le')[:42]
    r[8:8 + len(n)] = n
    q = qual.encode('utf-16-le')[:130]
    r[50:50 + len(q)] = q
    return bytes(r)
put('PostAuthUserListFuzz', 'builtins', bytes([3]) + user('AdminPW') + user('PowerOnPW', handle=2)
    + user('TolvarRemoteUser', handle=3))
put('PostAuthUserListFuzz', 'directory', bytes([2]) + user('alice', 'CORP') + user('bob', 'A' * 70))
put('PostAuthUserListFuzz', 'unterminated', bytes([1]) + b'\x05' * 188)
# HeciReplyFuzz: depth, buffer size, blocking, then the ME's raw dwords.
def heci_header(length, complete): return 7 | ((length & 0x1FF) << 16) | (0x80000000 if complete else 0)
def heci(name, depth, room, blocking, dwords):
    put('HeciReplyFuzz', name, struct.pack('<BHB', depth, room, blocking) + b''.join(struct.pack('<I', w) for w in dwords))
heci('one-packet', 128, 8, 1, [heci_header(8, True), 0x000081F0, 0])
heci('five-into-five', 128, 5, 1, [heci_header(5, True), 0x44332211, 0x55])
heci('odd-first-fragment', 128, 8, 1, [heci_header(5, False), 0x44332211, 0x55, heci_header(3, True), 0x00776655])
heci('too-long', 4, 12, 0, [heci_header(300, True), 0, 0, 0])
heci('empty', 128, 4, 0, [])

# SpdDecodeFuzz: two option bytes (profile, processor and flag bits; capability codes), then the four
# slots' 512-byte SPD images. Its seeds are images of the host SPD generator
# (platform/host/silicon/SpdImage.cpp): the default board, DDR4 with XMP two per channel, DDR3L
# with XMP, LPDDR3 on both layouts, and a custom profile with a disabled slot.

# ShimRegexFuzz: the pattern index (0 the manifest line's), then the text.
put('ShimRegexFuzz', 'manifest-lines', b'\0' + b'a' * 64 + b' efi/boot/bootx64.efi 4096\r\n' + b'a' * 64 + b' readme.txt 0\n')
put('ShimRegexFuzz', 'comment-first', b'\0# comment\nff b 2')
put('ShimRegexFuzz', 'empty-group', b'\2ac')
