#!/usr/bin/env python3
"""Writes the stand-in engine's base classes from the SDK's WebView2.h: for
each interface named, a class NotImplemented<Interface> that derives from it
and answers every one of its methods with E_NOTIMPL (through
standin::not_implemented, which writes the call to the transcript), and the
interface's id (MinGW's MIDL_INTERFACE drops it). The stand-in's classes
derive from these and override only what the window uses: a method the
window starts to call unknown to the stand-in answers E_NOTIMPL, and the
transcript says so.

  not_implemented.py WEBVIEW2_H OUT_H INTERFACE...

WebView2.h is MIDL's output: each interface is

    MIDL_INTERFACE("uuid")
    Name : public Base
    {
    public:
        virtual /* [attributes] */ HRESULT STDMETHODCALLTYPE method(
            /* [in] */ type name, ...) = 0;
        ...
    };
"""

import re
import sys

DECLARATION = re.compile(
    r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*\n'
    r"\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};",
    re.S)
METHOD = re.compile(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;", re.S)


def uuid_parts(uuid):
    a, b, c, d, e = uuid.split("-")
    bytes_ = [d[0:2], d[2:4]] + [e[i:i + 2] for i in range(0, 12, 2)]
    return ", ".join(["0x" + a, "0x" + b, "0x" + c] + ["0x" + x for x in bytes_])


def main():
    header, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(header, encoding="utf-8", errors="replace") as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    found = {m.group(2): m for m in DECLARATION.finditer(text)}
    lines = [
        "// Written by tests/ui/webview2_standin/not_implemented.py from WebView2.h.",
        "#pragma once",
        "",
        "#include \"ui/webview2_mingw.h\"",
        "",
        "namespace standin {",
        "// Writes the call of a method the stand-in does not have; E_NOTIMPL.",
        "HRESULT not_implemented(const char* method);",
        "}  // namespace standin",
        "",
    ]
    for name in names:
        if name not in found:
            sys.exit("%s: no interface %s" % (header, name))
        uuid, _, base, body = found[name].groups()
        if base != "IUnknown":
            sys.exit("%s derives from %s; only IUnknown's children are written" % (name, base))
        lines.append("__CRT_UUID_DECL(%s, %s)" % (name, uuid_parts(uuid)))
        lines.append("")
        lines.append("class NotImplemented%s : public %s {" % (name, name))
        lines.append(" public:")
        for method in METHOD.finditer(body):
            params = [p.strip() for p in " ".join(method.group(2).split()).split(",") if p.strip()]
            # Unnamed parameters: nothing is used.
            unnamed = [re.sub(r"\s*\b\w+$", "", p) for p in params]
            lines.append("  HRESULT STDMETHODCALLTYPE %s(%s) override {"
                         % (method.group(1), ", ".join(unnamed)))
            lines.append("    return standin::not_implemented(\"%s::%s\");"
                         % (name, method.group(1)))
            lines.append("  }")
        lines.append("};")
        lines.append("")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
