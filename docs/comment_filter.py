"""Doxygen input filter: lets Doxygen read the headers' plain // comments.

A block of // lines directly above a declaration or a #define becomes its
documentation (///); a // comment after a declaration on the same line, and
the // lines lined up under it, document that declaration (///<). Blocks
followed by a blank line or another preprocessor line (section rules, notes)
stay plain comments, except the file's first block: the file's description.
"""
import re
import sys

LEADING = re.compile(r"^(\s*)//(?!/)\s?(.*)$")
TRAILING = re.compile(r"^(.*?\S.*?)(\s+)//(?!/)\s?(.*)$")


def convert(lines):
    out = list(lines)
    i, first = 0, True
    trailing_column = None
    while i < len(lines):
        line = lines[i]
        m = LEADING.match(line)
        if m:
            if trailing_column is not None and m.end(1) == trailing_column:
                out[i] = f"{m.group(1)}///< {m.group(2)}"
                i += 1
                continue
            start = i
            while i < len(lines) and LEADING.match(lines[i]):
                i += 1
            following = lines[i].strip() if i < len(lines) else ""
            documents = following and (not following.startswith("#") or following.startswith("#define"))
            if first and not documents:
                # The file's description (\file closes it: nothing follows
                # it on that line, so it names this file).
                for k in range(start, i):
                    out[k] = re.sub(r"^//", "///", lines[k])
                out[i - 1] += " \\file"
            elif documents:
                for k in range(start, i):
                    lm = LEADING.match(lines[k])
                    out[k] = f"{lm.group(1)}/// {lm.group(2)}"
            first = False
            trailing_column = None
            continue
        t = TRAILING.match(line)
        if t and t.group(1).count('"') % 2 == 0 and not line.lstrip().startswith("#"):
            out[i] = f"{t.group(1)}{t.group(2)}///< {t.group(3)}"
            trailing_column = len(t.group(1)) + len(t.group(2))
        else:
            trailing_column = None
        i += 1
    return out


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        text = f.read().split("\n")
    sys.stdout.write("\n".join(convert(text)))
