#!/usr/bin/python3
"""Checks the Windows module as a host and as Windows see it: exactly the two entry points
exported by name, the registration resource ("PIPL", 16000, language 1033) holding the
expected bytes, a version resource and a manifest, and imports from Windows alone."""
import argparse
import sys

import pefile

# DLLs every Windows installation has; anything else would have to ship beside the module.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
               "shell32.dll", "ole32.dll", "bcrypt.dll", "ws2_32.dll"}


def resource_entries(pe, type_key):
    """The (id, language, bytes) of every resource of one type, named or numbered."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        key = str(t.name) if t.name is not None else t.id
        if key != type_key:
            continue
        for r in t.directory.entries:
            for lang in r.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                found.append((r.id if r.name is None else str(r.name), lang.id, pe.get_data(rva, size)))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dll")
    ap.add_argument("--resource", required=True, help="the registration resource's expected bytes")
    args = ap.parse_args()
    pe = pefile.PE(args.dll)
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "not an x64 image")
    check(pe.is_dll(), "not a DLL")

    exports = pe.DIRECTORY_ENTRY_EXPORT.symbols if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else []
    names = sorted(e.name.decode() for e in exports if e.name)
    check(names == ["FilterMain", "PluginDataEntryFunction"], f"exports {names}")
    check(all(e.name for e in exports), "an export without a name (ordinal only)")
    check(all(e.forwarder is None for e in exports), "a forwarded export")

    expected = open(args.resource, "rb").read()
    pipl = resource_entries(pe, "PIPL")
    check(len(pipl) == 1, f"{len(pipl)} PIPL resources, expected one")
    if pipl:
        ident, lang, data = pipl[0]
        check(ident == 16000, f"PIPL resource id {ident}, expected 16000")
        check(lang == 1033, f"PIPL resource language {lang}, expected 1033")
        check(data == expected, f"PIPL resource holds {len(data)} bytes that differ from the {len(expected)} expected")

    versions = resource_entries(pe, pefile.RESOURCE_TYPE["RT_VERSION"])
    check(len(versions) == 1, "no version resource")
    file_info = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                file_info.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check(file_info.get("FileVersion") == "2.7.1.0", f"FileVersion {file_info.get('FileVersion')}")
    check(file_info.get("ProductVersion") == "2.7", f"ProductVersion {file_info.get('ProductVersion')}")
    manifests = resource_entries(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    check(len(manifests) == 1 and manifests[0][0] == 2, "no manifest with identifier 2")

    imports = sorted(i.dll.decode().lower() for i in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    foreign = [d for d in imports if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")]
    check(not foreign, f"imports DLLs Windows does not have: {foreign}")

    if failures:
        for f in failures:
            print(f"{args.dll}: {f}", file=sys.stderr)
        return 1
    print(f"{args.dll}: exports {', '.join(names)}; PIPL 16000/1033 of {len(expected)} bytes; "
          f"version {file_info.get('FileVersion')}; imports {', '.join(imports)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
