#!/usr/bin/env python3
"""Writes the resources of a Windows executable of the engine: a resource
script (resources.rc) for windres, with the manifest, the version
information and the icon beside it.

  windows_resources.py OUTPUT_FOLDER                the engine's own
  windows_resources.py OUTPUT_FOLDER GAME_FOLDER    a game's

A game's version information comes from its project.json: "title" (the
product and the file's description), "author" (the company), "year" and
"author" (the copyright) and "version" (the product's and the file's
version; its leading numbers, up to four, the numeric version). Its icon is
GAME_FOLDER/icon.png (a PNG of at most 256 x 256 pixels, which the icon
holds as it is) when there is one; otherwise the engine's, drawn here.
Needs nothing but Python's standard library, so that a packaging step
anywhere can run it.
"""

import json
import re
import struct
import sys
import zlib
from pathlib import Path

ENGINE = {"title": "Quillhaven Engine", "author": "Tolvane", "year": "2026",
          "version": "5.2.26.05.12"}

MANIFEST = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Tolvane.Quillhaven" version="{numeric}"
                    processorArchitecture="amd64"/>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 10 and Windows 11 -->
      <supportedOS Id="{{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}}"/>
    </application>
  </compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
      <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>
    </windowsSettings>
  </application>
</assembly>
"""


def fail(message):
    print("windows_resources: " + message, file=sys.stderr)
    sys.exit(1)


def png(width, height, rows):
    """A PNG of 8-bit RGBA rows (bytes of width * 4 each)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def engine_icon_png():
    """The engine's icon: a white quill's feather on a round ink-blue badge."""
    size = 256
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            cx, cy = x - 127.5, y - 127.5
            r = (cx * cx + cy * cy) ** 0.5
            pixel = (0, 0, 0, 0)
            if r <= 120:
                pixel = (28, 52, 110, 255) if r <= 112 else (220, 180, 70, 255)
                # The feather: a leaf from bottom-left to top-right, its
                # quill a thin line through it.
                u = (cx + cy * -1) / 1.4142  # along the diagonal, up-right
                v = (cx + cy) / 1.4142       # across it
                if -80 <= u <= 85:
                    half = 26 * max(0.0, 1 - ((u - 15) / 72) ** 2)
                    if abs(v) <= half:
                        pixel = (245, 245, 240, 255)
                    if abs(v) <= 2.5 and u <= 80:
                        pixel = (120, 90, 40, 255)
                elif -100 <= u < -80 and abs(v) <= 2.5:
                    pixel = (120, 90, 40, 255)
            row += bytes(pixel)
        rows.append(bytes(row))
    return png(size, size, rows)


def ico_from_png(data, source):
    """An icon of one image: the PNG itself, as icons since Windows Vista hold it."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        fail(f"{source} is not a PNG")
    width, height = struct.unpack(">II", data[16:24])
    if width > 256 or height > 256 or width == 0 or height == 0:
        fail(f"{source} is {width} x {height} pixels; an icon holds at most 256 x 256")
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + data


def rc_text(text):
    """A string of the resource script (UTF-8, code page 65001)."""
    text = str(text).replace("\\", "\\\\").replace('"', '""')
    return '"' + re.sub(r"[\x00-\x1f]", " ", text) + '"'


def numeric_version(version):
    numbers = [int(n) for n in re.findall(r"\d+", str(version))[:4]]
    numbers = [min(n, 65535) for n in numbers] + [0] * (4 - len(numbers))
    return numbers


def main(arguments):
    if len(arguments) not in (1, 2):
        fail("usage: windows_resources.py OUTPUT_FOLDER [GAME_FOLDER]")
    output = Path(arguments[0])
    output.mkdir(parents=True, exist_ok=True)
    texts = dict(ENGINE)
    icon_source = None
    if len(arguments) == 2:
        game = Path(arguments[1])
        try:
            project = json.loads((game / "project.json").read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            fail(f"cannot read {game / 'project.json'}: {error}")
        for key in texts:
            if isinstance(project.get(key), (str, int, float)):
                texts[key] = str(project[key])
        if (game / "icon.png").is_file():
            icon_source = game / "icon.png"
    if icon_source:
        icon = ico_from_png(icon_source.read_bytes(), icon_source)
    else:
        icon = ico_from_png(engine_icon_png(), "the engine's icon")
    numbers = numeric_version(texts["version"])
    comma = ",".join(str(n) for n in numbers)
    (output / "quillhaven.ico").write_bytes(icon)
    (output / "quillhaven.manifest").write_text(
        MANIFEST.format(numeric=".".join(str(n) for n in numbers)), encoding="utf-8")
    copyright = f"\u00a9 {texts['year']} {texts['author']}"
    strings = [("CompanyName", texts["author"]), ("FileDescription", texts["title"]),
               ("FileVersion", texts["version"]), ("InternalName", "quillhaven"),
               ("LegalCopyright", copyright), ("OriginalFilename", "quillhaven.exe"),
               ("ProductName", texts["title"]), ("ProductVersion", texts["version"])]
    values = "\n".join(f"      VALUE {rc_text(k)}, {rc_text(v)}" for k, v in strings)
    (output / "resources.rc").write_text(f"""#pragma code_page(65001)
#include <winver.h>

1 ICON "{(output / 'quillhaven.ico').resolve().as_posix()}"
1 24 "{(output / 'quillhaven.manifest').resolve().as_posix()}"

VS_VERSION_INFO VERSIONINFO
FILEVERSION {comma}
PRODUCTVERSION {comma}
FILEFLAGSMASK 0x3F
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
{values}
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
""", encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1:])
