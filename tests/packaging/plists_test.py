#!/usr/bin/env python3
"""The macOS bundle metadata and entitlements, as built: well-formed property lists that carry what
the system reads. Runs anywhere, so a broken file is caught before a Mac ever sees it.

    plists_test.py INFO_PLIST ENTITLEMENTS VERSION
"""
import plistlib
import sys

info_path, entitlements_path, version = sys.argv[1:4]
with open(info_path, "rb") as f:
    info = plistlib.load(f)
with open(entitlements_path, "rb") as f:
    entitlements = plistlib.load(f)

failures = []
for key in ("CFBundleIdentifier", "CFBundleName", "NSMicrophoneUsageDescription",
            "NSAppleEventsUsageDescription", "LSMinimumSystemVersion"):
    value = info.get(key)
    if not isinstance(value, str) or not value or "@" in value:
        failures.append(f"{key}: {value!r}")
for key in ("CFBundleShortVersionString", "CFBundleVersion"):
    if info.get(key) != version:
        failures.append(f"{key}: {info.get(key)!r}, not {version}")
for key in ("com.apple.security.device.audio-input", "com.apple.security.automation.apple-events"):
    if entitlements.get(key) is not True:
        failures.append(f"entitlement {key}: {entitlements.get(key)!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
