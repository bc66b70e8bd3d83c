#!/usr/bin/env python3
"""Checks that a Windows x64 plug-in DLL has the shape a host expects.

    scripts/check-pe.py FILE.dll [--export NAME]... [--allow-imports A.dll,B.dll]
        [--version-string KEY=VALUE]... [--file-version A,B,C,D] [--no-timestamp]

Prints one line per check, "passed  NAME[: detail]" or "failed  NAME: what was
found", and exits 0 when all pass, 1 when one fails, 2 on bad usage or a file
that is not a PE image this script can read ("check-pe: FILE: what" on
stderr). "machine" and "dll" always run; "exports" runs when --export is
given, "imports" with --allow-imports, "version-resource" with --file-version
or --version-string, "timestamp" with --no-timestamp.

Standard library only, so that it runs wherever the build runs.
"""
import argparse
import struct
import sys

MACHINE_AMD64 = 0x8664
MAGIC_PE32 = 0x10B
MAGIC_PE32_PLUS = 0x20B
FILE_DLL = 0x2000
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE = 0, 1, 2
RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class PEError(Exception):
    """The file cannot be read as a PE image at all (exit 2, not a failed check)."""


class Image:
    """A PE file's bytes with bounds-checked reads and RVA mapping."""

    def __init__(self, data):
        self.data = data
        self._parse_headers()

    # Every read goes through here, so garbage offsets become a PEError
    # naming what was being read instead of a traceback or a silent short read.
    def unpack(self, fmt, offset, what):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise PEError("%s at offset 0x%x runs past the end of the file (%d bytes)"
                          % (what, offset, len(self.data)))
        return struct.unpack_from(fmt, self.data, offset)

    def bytes_at(self, offset, size, what):
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise PEError("%s (0x%x bytes at offset 0x%x) runs past the end of the file"
                          % (what, size, offset))
        return self.data[offset:offset + size]

    def _parse_headers(self):
        if self.unpack("<2s", 0, "DOS header")[0] != b"MZ":
            raise PEError("no MZ signature: not a PE file")
        pe = self.unpack("<I", 0x3C, "e_lfanew")[0]
        if self.unpack("<4s", pe, "PE signature")[0] != b"PE\0\0":
            raise PEError("no PE signature at offset 0x%x" % pe)
        (self.machine, sections, self.timestamp, symbols_at, symbols, opt_size,
         self.characteristics) = self.unpack("<HHIIIHH", pe + 4, "COFF header")
        opt = pe + 24
        self.magic = self.unpack("<H", opt, "optional header magic")[0]
        # PE32 is parsed too, so that a 32-bit build fails "machine" instead
        # of being reported as unreadable.
        if self.magic == MAGIC_PE32_PLUS:
            dirs_at = opt + 112
        elif self.magic == MAGIC_PE32:
            dirs_at = opt + 96
        else:
            raise PEError("unknown optional header magic 0x%x" % self.magic)
        self.size_of_headers = self.unpack("<I", opt + 60, "SizeOfHeaders")[0]
        count = self.unpack("<I", dirs_at - 4, "NumberOfRvaAndSizes")[0]
        if dirs_at + 8 * count > opt + opt_size:
            raise PEError("%d data directories do not fit the optional header" % count)
        self.dirs = [self.unpack("<II", dirs_at + 8 * i, "data directory %d" % i)
                     for i in range(min(count, 16))]
        table = opt + opt_size
        self.sections = [self.unpack("<8sIIII", table + 40 * i, "section header %d" % i)
                         for i in range(sections)]
        self._check_complete(symbols_at, symbols)

    def _check_complete(self, symbols_at, symbols):
        # A cut-short file may still hold every table the checks read, yet
        # it is not the DLL that was built: require all it says it holds.
        for name, _, _, raw_size, raw_ptr in self.sections:
            if raw_size and raw_ptr + raw_size > len(self.data):
                raise PEError("section %s ends at offset 0x%x, past the end of the file "
                              "(%d bytes): truncated?"
                              % (name.rstrip(b"\0").decode("latin-1"), raw_ptr + raw_size,
                                 len(self.data)))
        if symbols_at and symbols_at + 18 * symbols > len(self.data):
            raise PEError("COFF symbol table ends past the end of the file: truncated?")

    def directory(self, index):
        """(rva, size) of a data directory, or None when the image has none."""
        if index >= len(self.dirs) or self.dirs[index][0] == 0:
            return None
        return self.dirs[index]

    def offset(self, rva, what):
        """The file offset of an RVA, through the section that holds it."""
        for _, vsize, va, raw_size, raw_ptr in self.sections:
            if va <= rva < va + max(vsize, raw_size):
                # Past the raw data the section is zero-filled in memory and
                # has no bytes in the file to read.
                if rva - va >= raw_size:
                    break
                return raw_ptr + (rva - va)
        else:
            if rva < self.size_of_headers:
                return rva
        raise PEError("%s at RVA 0x%x is not in any section's file data" % (what, rva))

    def cstring(self, rva, what):
        start = self.offset(rva, what)
        end = self.data.find(b"\0", start)
        if start >= len(self.data) or end < 0:
            raise PEError("%s at RVA 0x%x is not NUL-terminated" % (what, rva))
        return self.data[start:end].decode("latin-1")


# --- what the image holds ---------------------------------------------------

def export_names(image):
    """Named exports, plus a count of ordinal-only ones (exports too)."""
    entry = image.directory(DIR_EXPORT)
    if entry is None:
        return [], 0
    at = image.offset(entry[0], "export directory")
    (_, _, _, _, _, _, functions, names, functions_rva, names_rva,
     ordinals_rva) = image.unpack("<IIHHIIIIIII", at, "export directory")
    result = []
    named = set()
    for i in range(names):
        name_rva = image.unpack("<I", image.offset(names_rva + 4 * i, "export name table"),
                                "export name table")[0]
        result.append(image.cstring(name_rva, "export name"))
        named.add(image.unpack("<H", image.offset(ordinals_rva + 2 * i, "export ordinal table"),
                               "export ordinal table")[0])
    unnamed = 0
    for i in range(functions):
        address = image.unpack("<I", image.offset(functions_rva + 4 * i, "export address table"),
                               "export address table")[0]
        if address and i not in named:
            unnamed += 1
    return result, unnamed


def import_names(image):
    """DLL names from the import directory, in file order."""
    entry = image.directory(DIR_IMPORT)
    if entry is None:
        return []
    at = image.offset(entry[0], "import directory")
    result = []
    while True:
        descriptor = image.unpack("<IIIII", at, "import descriptor")
        # The table ends with an all-zero descriptor; one with no name would
        # load nothing, so it ends the table as well.
        if descriptor[3] == 0:
            return result
        result.append(image.cstring(descriptor[3], "imported DLL name"))
        at += 20


def resource_entries(image, base, offset):
    """(id or None, is_directory, offset) for each entry of a resource directory."""
    named, ids = image.unpack("<12xHH", base + offset, "resource directory")
    entries = []
    for i in range(named + ids):
        name, target = image.unpack("<II", base + offset + 16 + 8 * i, "resource entry")
        key = None if name & 0x80000000 else name
        entries.append((key, bool(target & 0x80000000), target & 0x7FFFFFFF))
    return entries


def version_blob(image):
    """The bytes of the first RT_VERSION resource, or None when there is none."""
    entry = image.directory(DIR_RESOURCE)
    if entry is None:
        return None
    base = image.offset(entry[0], "resource directory")
    types = [e for e in resource_entries(image, base, 0) if e[0] == RT_VERSION]
    if not types:
        return None
    # Type, then name, then language: the first name and language are the
    # one a plug-in has. Exactly three levels, so a looping tree cannot hang.
    node = types[0]
    for level in ("name", "language"):
        if not node[1]:
            raise PEError("RT_VERSION resource has no %s level" % level)
        children = resource_entries(image, base, node[2])
        if not children:
            raise PEError("RT_VERSION resource has an empty %s directory" % level)
        node = children[0]
    if node[1]:
        raise PEError("RT_VERSION resource nests deeper than three levels")
    data_rva, size = image.unpack("<II", base + node[2], "resource data entry")
    return image.bytes_at(image.offset(data_rva, "version resource data"), size,
                          "version resource data")


# --- the VS_VERSIONINFO tree ------------------------------------------------

def align4(n):
    return (n + 3) & ~3


# VS_VERSIONINFO > StringFileInfo > StringTable > String is four levels;
# a bound keeps a crafted blob from recursing until Python gives up.
MAX_VERSION_DEPTH = 8


def version_node(blob, at, end, depth=0):
    """One node of the tree: (key, value bytes, wType, [children])."""
    if depth > MAX_VERSION_DEPTH:
        raise PEError("version blocks nest deeper than %d levels" % MAX_VERSION_DEPTH)
    if at + 6 > end:
        raise PEError("version block at 0x%x is cut short" % at)
    length, value_length, kind = struct.unpack_from("<HHH", blob, at)
    node_end = at + length
    if length < 6 or node_end > end:
        raise PEError("version block at 0x%x claims %d bytes, %d are there"
                      % (at, length, end - at))
    key_end = at + 6
    while True:
        if key_end + 2 > node_end:
            raise PEError("version block key at 0x%x is not NUL-terminated" % at)
        if blob[key_end:key_end + 2] == b"\0\0":
            break
        key_end += 2
    key = blob[at + 6:key_end].decode("utf-16-le", "replace")
    # wValueLength counts characters for text values and bytes otherwise;
    # some writers count bytes for text too, so stay inside the node.
    value_at = align4(key_end + 2)
    size = value_length * 2 if kind == 1 else value_length
    value = blob[value_at:min(value_at + size, node_end)]
    children = []
    child = align4(value_at + size)
    while child < node_end:
        children.append(version_node(blob, child, node_end, depth + 1))
        child = align4(child + struct.unpack_from("<H", blob, child)[0])
    return key, value, kind, children


def read_version_info(blob):
    """(fixed file version as 4 numbers or None, [{key: value} per string table])."""
    key, value, _, children = version_node(blob, 0, len(blob))
    if key != "VS_VERSION_INFO":
        raise PEError("version resource is keyed %r, not VS_VERSION_INFO" % key)
    version = None
    if len(value) >= 16:
        signature, _, ms, ls = struct.unpack_from("<IIII", value)
        if signature == FIXED_FILE_INFO_SIGNATURE:
            version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    tables = []
    for block_key, _, _, blocks in children:
        if block_key != "StringFileInfo":
            continue
        for _, _, _, strings in blocks:
            tables.append({k: v.decode("utf-16-le", "replace").split("\0")[0]
                           for k, v, _, _ in strings})
    return version, tables


# --- the checks ---------------------------------------------------------------

def check_machine(image, args):
    found = "machine 0x%x, optional header magic 0x%x" % (image.machine, image.magic)
    return image.machine == MACHINE_AMD64 and image.magic == MAGIC_PE32_PLUS, found


def check_dll(image, args):
    return (bool(image.characteristics & FILE_DLL),
            "characteristics 0x%x" % image.characteristics)


def check_exports(image, args):
    names, unnamed = export_names(image)
    wanted = set(args.export)
    missing = sorted(wanted - set(names))
    extra = sorted(set(names) - wanted)
    found = "found " + (", ".join(names) or "no named exports")
    if unnamed:
        found += " and %d exported by ordinal only" % unnamed
    if missing:
        found += "; missing " + ", ".join(missing)
    if extra:
        found += "; not expected " + ", ".join(extra)
    return not missing and not extra and not unnamed, found


def check_imports(image, args):
    # An exact, case-insensitive list: the C runtime forwarders
    # (api-ms-win-crt-*, ucrtbase.dll) get no wildcard, since a DLL needing
    # them does not load where only the old runtime is installed.
    allowed = {name.strip().lower() for name in args.allow_imports.split(",") if name.strip()}
    names = import_names(image)
    offending = [name for name in names if name.lower() not in allowed]
    if offending:
        return False, "not allowed " + ", ".join(offending)
    return True, ", ".join(names) or "none"


def check_version_resource(image, args):
    blob = version_blob(image)
    if blob is None:
        return False, "no RT_VERSION resource"
    version, tables = read_version_info(blob)
    problems = []
    if version is None:
        problems.append("no VS_FIXEDFILEINFO (signature 0x%x)" % FIXED_FILE_INFO_SIGNATURE)
    elif args.file_version is not None and version != args.file_version:
        problems.append("FILEVERSION %s" % ",".join(map(str, version)))
    if args.version_string and not tables:
        problems.append("no StringFileInfo string table")
    # Every translation must agree: a host may read any of them.
    for table in tables:
        for key, value in args.version_string:
            if key not in table:
                problems.append("%s missing" % key)
            elif table[key] != value:
                problems.append("%s=%r" % (key, table[key]))
    if problems:
        return False, "; ".join(problems)
    return True, "FILEVERSION %s" % ",".join(map(str, version))


def check_timestamp(image, args):
    return image.timestamp == 0, "TimeDateStamp 0x%x" % image.timestamp


# What was found is worth a line only where a passing result still varies.
SHOWN_WHEN_PASSED = {"imports"}


def checks_for(args):
    chosen = [("machine", check_machine), ("dll", check_dll)]
    if args.export:
        chosen.append(("exports", check_exports))
    if args.allow_imports is not None:
        chosen.append(("imports", check_imports))
    if args.file_version is not None or args.version_string:
        chosen.append(("version-resource", check_version_resource))
    if args.no_timestamp:
        chosen.append(("timestamp", check_timestamp))
    return chosen


# --- command line -----------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("check-pe: %s\n" % message)
        sys.exit(2)


def key_value(text):
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError("%r is not KEY=VALUE" % text)
    return key, value


def four_numbers(text):
    parts = text.split(",")
    try:
        numbers = tuple(int(p) for p in parts)
    except ValueError:
        numbers = ()
    if len(numbers) != 4 or not all(0 <= n <= 0xFFFF for n in numbers):
        raise argparse.ArgumentTypeError("%r is not A,B,C,D with each 0..65535" % text)
    return numbers


def parse_args(argv):
    parser = Parser(prog="check-pe", description="Checks a Windows x64 plug-in DLL.")
    parser.add_argument("file")
    parser.add_argument("--export", action="append", default=[], metavar="NAME",
                        help="a name the DLL must export (repeat for each)")
    parser.add_argument("--allow-imports", metavar="A.dll,B.dll",
                        help="the DLLs it may import, comma-separated")
    parser.add_argument("--version-string", action="append", default=[], type=key_value,
                        metavar="KEY=VALUE", help="a StringFileInfo value (repeatable)")
    parser.add_argument("--file-version", type=four_numbers, metavar="A,B,C,D",
                        help="the VS_FIXEDFILEINFO file version")
    parser.add_argument("--no-timestamp", action="store_true",
                        help="require a zero COFF TimeDateStamp")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        with open(args.file, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.stderr.write("check-pe: %s: %s\n" % (args.file, e.strerror or e))
        return 2
    # Run every check before printing, so that an unreadable file gives only
    # the error and never a half-printed list.
    try:
        image = Image(data)
        results = [(name, check(image, args)) for name, check in checks_for(args)]
    except PEError as e:
        sys.stderr.write("check-pe: %s: %s\n" % (args.file, e))
        return 2
    for name, (ok, detail) in results:
        if ok and name in SHOWN_WHEN_PASSED:
            print("passed  %s: %s" % (name, detail))
        elif ok:
            print("passed  %s" % name)
        else:
            print("failed  %s: %s" % (name, detail))
    return 0 if all(ok for _, (ok, _) in results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
