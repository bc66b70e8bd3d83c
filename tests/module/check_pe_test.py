#!/usr/bin/env python3
"""Runs scripts/check-pe.py on tiny DLLs built with the MinGW cross compiler.

    python3 tests/module/check_pe_test.py

Real linker output rather than hand-made bytes, so that the script is tried
on the layouts it will meet. Skipped when the cross compiler is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check-pe.py")
CC = shutil.which("x86_64-w64-mingw32-gcc-posix") or shutil.which("x86_64-w64-mingw32-gcc")
WINDRES = shutil.which("x86_64-w64-mingw32-windres")

VERSION_RC = r"""
1 VERSIONINFO
FILEVERSION 0,2,0,0
PRODUCTVERSION 0,2,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileDescription", "Lightwave3D Plugin"
      VALUE "FileVersion", "0.2.0.0"
      VALUE "OriginalFilename", "Qel_Shader_Node.dll"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""

SOURCES = {
    "good": "__declspec(dllexport) int _mod_descrip = 1;\n",
    "two_exports": "__declspec(dllexport) int _mod_descrip = 1;\n"
                   "__declspec(dllexport) int extra_symbol(void) { return 2; }\n",
    # Calling into Winsock is what makes the linker keep the import.
    "winsock": "__declspec(dllexport) int _mod_descrip = 1;\n"
               "int __stdcall WSACleanup(void);\n"
               "__declspec(dllexport) int stop(void) { return WSACleanup(); }\n",
}

ARGS = ["--export", "_mod_descrip", "--allow-imports", "KERNEL32.dll,msvcrt.dll",
        "--version-string", "FileVersion=0.2.0.0",
        "--version-string", "FileDescription=Lightwave3D Plugin",
        "--version-string", "OriginalFilename=Qel_Shader_Node.dll",
        "--file-version", "0,2,0,0", "--no-timestamp"]

ALL_PASSED = ["passed  machine", "passed  dll", "passed  exports",
              "passed  imports: KERNEL32.dll, msvcrt.dll", "passed  version-resource",
              "passed  timestamp"]


def replaced(args, option, old, new):
    """ARGS with the value old of option changed to new."""
    out = list(args)
    for i in range(len(out) - 1):
        if out[i] == option and out[i + 1] == old:
            out[i + 1] = new
            return out
    raise AssertionError("%s %s not in the arguments" % (option, old))


# (name, file, arguments, exit code, lines the output must hold)
CASES = [
    ("all pass", "good.dll", ARGS, 0, ALL_PASSED),
    ("second export", "two_exports.dll", ARGS, 1,
     ["passed  machine", "failed  exports: found _mod_descrip, extra_symbol; "
      "not expected extra_symbol"]),
    ("extra import", "winsock.dll", ARGS + ["--export", "stop"], 1,
     ["failed  imports: not allowed WS2_32.dll", "passed  exports"]),
    ("wrong string value", "good.dll",
     replaced(ARGS, "--version-string", "FileVersion=0.2.0.0", "FileVersion=0.3.0.0"), 1,
     ["failed  version-resource: FileVersion='0.2.0.0'"]),
    ("wrong file version", "good.dll", replaced(ARGS, "--file-version", "0,2,0,0", "0,2,0,1"), 1,
     ["failed  version-resource: FILEVERSION 0,2,0,0"]),
    ("timestamp set", "stamped.dll", ARGS, 1,
     ["failed  timestamp: TimeDateStamp 0x12345678", "passed  version-resource"]),
    ("32-bit machine", "i386.dll", ARGS, 1, ["failed  machine: machine 0x14c, optional header magic 0x20b"]),
    ("truncated", "truncated.dll", ARGS, 2, []),
    ("text file", "notes.txt", ARGS, 2, []),
    ("bad usage", "good.dll", ["--file-version", "1,2"], 2, []),
]


def run(*command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True)


def patched(data, offset_in_coff, fmt, value):
    """A copy of data with one COFF header field overwritten."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    out = bytearray(data)
    struct.pack_into(fmt, out, pe + 4 + offset_in_coff, value)
    return bytes(out)


@unittest.skipUnless(CC and WINDRES, "needs x86_64-w64-mingw32-gcc and windres")
class CheckPeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="check-pe-")
        d = cls.dir
        with open(os.path.join(d, "version.rc"), "w") as f:
            f.write(VERSION_RC)
        cls.build(WINDRES, "version.rc", "-O", "coff", "-o", "version.o")
        for name, source in SOURCES.items():
            with open(os.path.join(d, name + ".c"), "w") as f:
                f.write(source)
            libs = ["-lws2_32"] if name == "winsock" else []
            cls.build(CC, "-shared", "-O2", "-o", name + ".dll", name + ".c", "version.o",
                      "-Wl,--no-insert-timestamp", *libs)
        with open(os.path.join(d, "good.dll"), "rb") as f:
            good = f.read()
        files = {
            "stamped.dll": patched(good, 4, "<I", 0x12345678),
            "i386.dll": patched(good, 0, "<H", 0x14C),
            "truncated.dll": good[:len(good) // 3],
            "notes.txt": b"just some text, not a DLL\n" * 20,
        }
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def build(cls, *command):
        result = run(*command, cwd=cls.dir)
        if result.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (" ".join(command), result.stderr))

    def test_cases(self):
        for name, file, args, code, lines in CASES:
            with self.subTest(name):
                result = run(sys.executable, SCRIPT, file, *args, cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                out = result.stdout.splitlines()
                for line in lines:
                    self.assertIn(line, out)
                if code == 2:
                    # An unreadable file is one message, not a traceback or a
                    # half-printed list of checks.
                    self.assertEqual(result.stdout, "")
                    self.assertRegex(result.stderr.splitlines()[-1], r"^check-pe: ")
                    self.assertNotIn("Traceback", result.stderr)


if __name__ == "__main__":
    unittest.main()
