#!/usr/bin/env python3
"""Checks the house's layering: each source folder includes and links only
the folders it may depend on, and the core folders include no Qt header.

Usage: check_layers.py SOURCE_ROOT   (the checkout; reads src/ and tools/)
Prints every include that breaks a rule and exits 1, or exits 0."""
import pathlib
import re
import sys

# What each folder may include, itself always allowed. A folder's subfolders
# (platform/posix, render/qt) belong to it.
ALLOWED = {
    "platform": set(),
    "barcode": {"platform"},
    "pdf": {"platform"},
    "render": {"platform", "barcode", "pdf"},
    "server": {"platform", "barcode", "pdf", "render"},
    "controls": {"platform"},
    "ui": {"platform", "barcode", "pdf", "render", "server", "controls"},
    "web": {"platform", "barcode", "pdf", "render", "server"},
    "app": {"platform", "barcode", "pdf", "render", "server", "controls", "ui", "web"},
    "tools": {"platform", "barcode", "pdf", "render", "server"},
}
# Plain C++ without Qt, except their qt/ subfolders (the Qt adapters).
QT_FREE = {"platform", "barcode", "pdf", "render", "server"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def folder_of(path, root):
    rel = path.relative_to(root).parts
    return rel[1] if rel[0] == "src" else rel[0], rel


def problems(root):
    files = [p for base in ("src", "tools") for p in (root / base).rglob("*")
             if p.suffix in (".h", ".cpp")]
    for path in sorted(files):
        folder, rel = folder_of(path, root)
        qt_adapter = "qt" in rel[:-1]
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{path.relative_to(root)}:{number}"
            if kind == '"':
                target = name.split("/")[0]
                if target in ALLOWED and target != folder and target not in ALLOWED[folder]:
                    yield f"{where}: {folder} may not include {name}"
            elif folder in QT_FREE and not qt_adapter and re.match(r"Q[A-Za-z]|Qt", name):
                yield f"{where}: {folder} is plain C++ but includes <{name}>"


LINKED = re.compile(r"\bdkx_([a-z]+)")


def link_problems(root):
    """Libraries named dkx_<folder>[_suffix] in a folder's CMake files."""
    lists = list((root / "src").rglob("CMakeLists.txt")) + [root / "tools" / "CMakeLists.txt"]
    for path in sorted(p for p in lists if p.is_file()):
        folder, _ = folder_of(path, root)
        if folder not in ALLOWED:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if line.lstrip().startswith("#"):
                continue
            for target in LINKED.findall(line):
                if target in ALLOWED and target != folder and target not in ALLOWED[folder]:
                    yield f"{path.relative_to(root)}:{number}: {folder} may not link dkx_{target}"


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    found = list(problems(root)) + list(link_problems(root))
    for p in found:
        print(p)
    if not (root / "src" / "server").is_dir():
        print("no src/server below", root)
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
