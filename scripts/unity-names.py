#!/usr/bin/env python3
"""Names private to one file of an engine library that another file of the
same library also has (in an anonymous namespace, `static`, a macro), names
private to a file that an engine header also declares, and file-scope `using`.

The libraries compile in unity batches (cmake/Subsystems.cmake): two such
names in one batch fail to compile, or worse, an overload with other
parameter types silently takes the other file's calls. Review each line;
rename where two files share a name. Needs Universal Ctags.

The test executables compile in batches too (tests/CMakeLists.txt): "tests"
checks the test files of each executable (a folder of tests/unit,
tests/engine, or tests/wine) among themselves.
Usage: python3 scripts/unity-names.py [LIBRARY... | tests]
"""
import collections
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARIES = "platform core resources script graphics input audio physics savedata".split()


def find(folders, pattern):
    paths = subprocess.run(["find"] + folders + ["-name", pattern], capture_output=True, text=True, check=True)
    return sorted(paths.stdout.split())


def tags(path):
    out = subprocess.run(["ctags", "--output-format=json", "--language-force=c++", "--kinds-C++=+pld-L",
                          "--fields=+nKZp", "--fields-C++=+{properties}", "-f", "-", path],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") == "tag" and not tag["name"].startswith("__anon"):
            yield tag


def is_private(tag):
    scope, scope_kind = tag.get("scope", ""), tag.get("scopeKind", "")
    if tag["kind"] == "macro":
        return True
    if scope_kind == "namespace" and scope.split("::")[-1].startswith("__anon"):
        return True
    return "static" in tag.get("properties", "") and scope_kind in ("namespace", "")


def one_system_each(paths):
    """posix/ and windows/ files are never built together."""
    systems = {"posix" if "/posix/" in p else "windows" if "/windows/" in p else "" for p in paths}
    return len(paths) == 2 and systems == {"posix", "windows"}


header_names = collections.defaultdict(set)
for header in find([os.path.join(ROOT, lib) for lib in LIBRARIES], "*.h"):
    for tag in tags(header):
        if tag.get("scope", "qh") in ("qh", "") and tag["kind"] in (
                "function", "prototype", "variable", "struct", "class", "typedef", "enum"):
            header_names[tag["name"]].add(os.path.relpath(header, ROOT))

# Test executables: each folder of tests/unit and tests/engine, and tests/wine.
TEST_FOLDERS = sorted(os.path.join(kind, name) for kind in ("tests/unit", "tests/engine")
                      for name in os.listdir(os.path.join(ROOT, kind))
                      if os.path.isdir(os.path.join(ROOT, kind, name))) + ["tests/wine"]
# GoogleTest's macros, which ctags takes for functions.
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "INSTANTIATE_TEST_SUITE_P"}

if sys.argv[1:] == ["tests"]:
    for folder in TEST_FOLDERS:
        private = collections.defaultdict(list)
        for source in find([os.path.join(ROOT, folder)], "*_test.cpp"):
            for tag in tags(source):
                if is_private(tag) and tag["name"] not in TEST_MACROS:
                    private[tag["name"]].append(f"{os.path.relpath(source, ROOT)}:{tag['line']}")
        for name, places in sorted(private.items()):
            if len({p.rsplit(":", 1)[0] for p in places}) > 1:
                print(f"{folder}: {name} private to each of: {', '.join(places)}")
    sys.exit(0)

for lib in sys.argv[1:] or LIBRARIES:
    private = collections.defaultdict(list)
    for source in find([os.path.join(ROOT, lib)], "*.cpp"):
        where = os.path.relpath(source, ROOT)
        for tag in tags(source):
            if is_private(tag):
                private[tag["name"]].append(f"{where}:{tag['line']}")
        with open(source) as text:
            for number, line in enumerate(text, 1):
                if re.match(r"using\s+namespace\b|using\s+[\w:]+::\w+\s*;", line):
                    print(f"{lib}: file-scope using: {where}:{number}: {line.strip()}")
    for name, places in sorted(private.items()):
        files = sorted({p.rsplit(":", 1)[0] for p in places})
        if len(files) > 1 and not one_system_each(files):
            print(f"{lib}: {name} private to each of: {', '.join(places)}")
        below = [h for h in sorted(header_names.get(name, ()))
                 if LIBRARIES.index(h.split("/")[0]) <= LIBRARIES.index(lib)]
        if below:
            print(f"{lib}: {name} private to {', '.join(places)} and declared in {', '.join(below)}")
