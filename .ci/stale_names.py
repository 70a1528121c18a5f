#!/usr/bin/env python3
"""Lists names in comments that name nothing in the code.

A comment that speaks of `ParseConfig` or of onResult after a rename points the reader at
code that is gone. This reads every comment of the C++ sources (src/, tests/, bench/, fuzz/),
takes the words a reader would look up (everything inside backticks, camelCase and
multi-hump PascalCase words, lower-case calls without arguments, qualified names), and
reports each one the code does not have. String literals count as code, so a wire name the
code sends or reads is known. Prints one `file:line: word` per finding and exits 1 when
there is any.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ("src", "tests", "bench", "fuzz")

# Words that name nothing in the code and are right as they are, each with its reason.
ALLOWED = {
    # Names of other projects, their parts and options, and units, written as their owners
    # write them.
    "OpenSSL", "OpenSSH", "LibreSSL", "OpenBSD", "libFuzzer", "cmake", "vDSO", "StrictModes",
    "NaN", "KiB", "MiB",
    # qrcodegen's name for the parameter an argument comment labels.
    "boostEcl",
    # Placeholders in a sample line (`command="..." ssh-ed25519 DATA`) and a regular expression.
    "DATA", "eE",
    # A byte escape as the quoting spells it (\xNN).
    "xNN",
}

# Functions of others a comment may write as a call without arguments, `main()`: our own are
# PascalCase, so any other lower-case `name()` in a comment names something that has gone.
SYSTEM_CALLS = {"main"}

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
BACKTICKED = re.compile(r"`([^`\n]+)`")
# onResult, getBaseURL: our names never take that form, old ones did.
CAMEL = re.compile(r"\b[a-z][a-z0-9]*[A-Z][A-Za-z0-9]*\b")
# HostIP, PcInfo: a word of two or more humps is a type or function name.
PASCAL = re.compile(r"\b[A-Z][a-z0-9]+[A-Z][A-Za-z0-9]*\b")
# cancel(), wake(): a lower-case call without arguments (one with them, on_result(copy),
# may be a parameter's, and write(2) a manual page).
CALL = re.compile(r"(?<![\w.>:])([a-z_]\w*)\(\)")
# util::errorf, Status::Connected.
QUALIFIED = re.compile(r"\b(\w+(?:::\w+)+)")


def split(text):
    """Returns (code, comments): code with comments blanked, and (line, text) per comment."""
    code = []
    comments = []
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            comments.append((line, text[i + 2 : j]))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j
            body = text[i + 2 : j]
            for k, part in enumerate(body.split("\n")):
                comments.append((line + k, part))
            line += body.count("\n")
            i = j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            code.append(text[i:j])
            line += text.count("\n", i, j)
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            code.append(text[i : j + 1])
            i = j + 1
        else:
            if c == "\n":
                line += 1
            code.append(c)
            i += 1
    return "".join(code), comments


def words(comment, code):
    """Yields the words of `comment` that a reader would look up in `code` and not find."""
    found = []
    for span in BACKTICKED.findall(comment):
        found += IDENT.findall(span)
    prose = BACKTICKED.sub(" ", comment)
    found += CAMEL.findall(prose) + PASCAL.findall(prose)
    for word in found:
        if word not in code.idents and word not in ALLOWED and not word.isdigit():
            yield word
    for name in CALL.findall(comment):
        if name.islower() and name not in SYSTEM_CALLS:
            yield name + "()"
    for name in QUALIFIED.findall(comment):
        parts = name.split("::")
        # A member (`Request::on_body`) is known by its name; an enumerator or function by
        # the qualified form the code writes.
        if parts[-1][0].isupper():
            if "::".join(parts[-2:]) not in code.text:
                yield name
        elif parts[-1] not in code.idents:
            yield name


class Code:
    def __init__(self):
        self.idents = set()
        self.text = ""


def main():
    files = sorted(p for folder in FOLDERS for p in (ROOT / folder).rglob("*")
                   if p.suffix in (".cpp", ".hpp", ".h", ".c"))
    code = Code()
    parsed = []
    texts = []
    for path in files:
        text, comments = split(path.read_text(encoding="utf-8"))
        code.idents.update(IDENT.findall(text))
        texts.append(text)
        parsed.append((path, comments))
    code.text = "\n".join(texts)
    findings = []
    for path, comments in parsed:
        for line, text in comments:
            for word in dict.fromkeys(words(text, code)):
                findings.append(f"{path.relative_to(ROOT)}:{line}: {word}")
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
