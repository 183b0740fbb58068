"""Checks Mach-O binaries built against a macOS SDK, as the system would load them.

Every binary holds arm64 and x86_64, asks for macOS 12.0 at least and loads only the system's
libraries. The link left each symbol that no framework stub exports to be looked up when the
binary loads; each such symbol must be one that the system's C libraries declare in the SDK's
headers, or one of the C++ library's. The monitor carries its property list with both reasons it
gives for asking.
    check_macho.py --sdk SDK --llvm-suffix -19 --monitor MONITOR BINARY...
"""

import argparse
import os
import plistlib
import re
import subprocess
import sys
import tempfile

ARCHS = ("arm64", "x86_64")
SYSTEM_PATHS = ("/usr/lib/", "/System/Library/")
# What the compiler and the dynamic loader provide without a declaration in any header.
RUNTIME = {"dyld_stub_binder", "__stack_chk_fail", "__stack_chk_guard", "_tlv_bootstrap",
           "__chkstk_darwin", "_NSConcreteGlobalBlock", "_NSConcreteStackBlock", "__bzero"}
CXX_PREFIXES = ("std::", "__cxxabiv1::", "operator new", "operator delete")
CXX_KINDS = ("typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
             "guard variable for ")
CXX_ABI = ("___cxa_", "___gxx_personality", "__Unwind_", "___dynamic_cast")
USAGE_KEYS = ("NSMicrophoneUsageDescription", "NSAppleEventsUsageDescription")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def declared_names(sdk):
    names = set()
    word = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
    for folder, _, files in os.walk(os.path.join(sdk, "include")):
        for name in files:
            if name.endswith(".h"):
                with open(os.path.join(folder, name), encoding="latin-1") as header:
                    names.update(word.findall(header.read()))
    return names


def is_cxx_library(symbol, demangled):
    if symbol.startswith(CXX_ABI):
        return True
    for kind in CXX_KINDS:
        if demangled.startswith(kind):
            demangled = demangled[len(kind):]
    return demangled.startswith(CXX_PREFIXES)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sdk", required=True)
    parser.add_argument("--llvm-suffix", default="")
    parser.add_argument("--monitor", required=True)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    tool = lambda name: name + args.llvm_suffix  # noqa: E731
    declared = declared_names(args.sdk)
    faults = []

    for binary in args.binaries:
        name = os.path.basename(binary)
        archs = run(tool("llvm-lipo"), "-archs", binary).split()
        if sorted(archs) != sorted(ARCHS):
            faults.append(f"{name}: architectures {archs}")
            continue
        for arch in ARCHS:
            headers = run(tool("llvm-objdump"), "--macho", "--private-headers",
                          f"--arch={arch}", binary)
            minos = re.findall(r"^\s*minos (\S+)", headers, re.M)
            if minos != ["12.0"]:
                faults.append(f"{name} ({arch}): minos {minos}")
            for dylib in re.findall(r"^\s*name (\S+) \(offset", headers, re.M):
                if not dylib.startswith(SYSTEM_PATHS):
                    faults.append(f"{name} ({arch}): loads {dylib}")
            undefined = run(tool("llvm-nm"), "-m", "-u", f"--arch={arch}", binary)
            # "(undefined) external _name (dynamically looked up)"
            looked_up = [re.search(r"external (\S+)", line).group(1)
                         for line in undefined.splitlines() if "dynamically looked up" in line]
            demangled = run(tool("llvm-cxxfilt"), "-_", *looked_up).splitlines() \
                if looked_up else []
            for symbol, plain in zip(looked_up, demangled):
                # The variant a header picked by an asm label, as stat$INODE64.
                c_name = (symbol[1:] if symbol.startswith("_") else symbol).split("$")[0]
                if is_cxx_library(symbol, plain) or c_name in declared or c_name in RUNTIME:
                    continue
                faults.append(f"{name} ({arch}): {symbol} ({plain}) is in no system library")

    with tempfile.TemporaryDirectory() as folder:
        thin = os.path.join(folder, "thin")
        section = os.path.join(folder, "plist")
        for arch in ARCHS:
            run(tool("llvm-lipo"), args.monitor, "-thin", arch, "-output", thin)
            run(tool("llvm-objcopy"), f"--dump-section=__TEXT,__info_plist={section}", thin,
                os.path.join(folder, "unused"))
            with open(section, "rb") as data:
                plist = plistlib.load(data)
            for key in USAGE_KEYS:
                if not plist.get(key):
                    faults.append(f"monitor ({arch}): no {key} in its property list")

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print(f"{len(args.binaries)} binaries: {' and '.join(ARCHS)}, macOS 12.0 and later, "
          "system libraries only, every symbol provided")
    return 0


if __name__ == "__main__":
    sys.exit(main())
