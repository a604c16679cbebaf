"""The compilers a component may build with against this machine's SDK (built
with g++), and those the SDK refuses, each with the text of its refusal.
check_headers.py and check_compilers.py take them from here."""

# The compilers of Debian 12 that work with the SDK's headers and library.
SUPPORTED = ["g++-12", "clang++-14", "clang++-16"]

# (name, compiler, flags, what the refusal says): clang 15 reports the wrong
# place for every call; libc++ is not the standard library the library was
# built with.
REFUSED = [
    ("clang 15", "clang++-15", [], "Quillon: clang 15 is not supported"),
    ("libc++", "clang++-16", ["-stdlib=libc++"],
     "Quillon: the library was built with GNU libstdc++"),
]
