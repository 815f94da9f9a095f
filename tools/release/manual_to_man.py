#!/usr/bin/env python3
"""Writes the man page zrn-host.1 from the tool's manual, tools/zrn-host/README.md.

The manual is written in the few Markdown forms this reads: a "# NAME(SECTION)"
title, "##" sections and "###" subsections, paragraphs, "- " items (their
lines after the first indented), fenced code blocks, `code` and [text](link).
Anything else is an error, so that the page never silently drops a part of
the manual. The page's date is SOURCE_DATE_EPOCH's, so that one commit makes
the same page.

Usage: manual_to_man.py MANUAL VERSION > zrn-host.1
"""
import datetime
import os
import re
import sys


def fail(line_number, text):
    sys.exit(f"manual_to_man: line {line_number}: {text}")


def escape(text):
    """Code for roff: backslashes, and every dash as the minus it is in options."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def escape_prose(text):
    """Running text for roff: a dash inside a word (stand-in) stays a hyphen."""
    text = text.replace("\\", "\\e")
    return re.sub(r"(?<![A-Za-z0-9])-", r"\\-", text)


def inline(text):
    """A line of running text, its code in bold and its links as their text."""
    out = []
    # `code`, then [text](link); the rest is plain.
    for part in re.split(r"(`[^`]*`)", text):
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("\\fB" + escape(part[1:-1]) + "\\fR")
        else:
            part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
            if "`" in part:
                return None
            out.append(escape_prose(part))
    return "".join(out)


def roff_line(text):
    """A line that roff never reads as a request: no leading dot or quote."""
    return "\\&" + text if text.startswith((".", "'")) else text


def convert(lines, version):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    date = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d")
    title = re.fullmatch(r"# ([a-z0-9-]+)\(([0-9])\)", lines[0].rstrip("\n"))
    if not title:
        fail(1, "the manual does not open with '# NAME(SECTION)'")
    name, section = title.group(1), title.group(2)
    out = [f'.TH "{name.upper()}" "{section}" "{date}" "Capture Filter {version}" "User Commands"']
    paragraph = []  # running text waiting for its end
    in_code = False
    item = False  # the paragraph is a list item
    section_name = ""

    def flush(number):
        nonlocal paragraph, item
        if not paragraph:
            return
        text = " ".join(paragraph)
        if section_name == "NAME":
            # "name - what it does": man and whatis read the dash as \-.
            text = text.replace(" - ", " -- ", 1)
        body = inline(text)
        if body is None:
            fail(number, "a ` that opens no code span")
        if section_name == "NAME":
            body = body.replace(" \\-\\- ", " \\- ", 1)
        out.append(".IP \\(bu 2" if item else ".PP")
        out.append(roff_line(body))
        paragraph, item = [], False

    for number, raw in enumerate(lines[1:], start=2):
        line = raw.rstrip("\n")
        if in_code:
            if line.startswith("```"):
                out.extend([".fi", ".RE"])
                in_code = False
            else:
                out.append(roff_line(escape(line)))
            continue
        if line.startswith("```"):
            flush(number)
            out.extend([".RS 4", ".nf"])
            in_code = True
        elif line.startswith("### "):
            flush(number)
            out.append(".SS " + escape(line[4:]))
        elif line.startswith("## "):
            flush(number)
            section_name = line[3:]
            out.append(".SH " + escape(section_name))
        elif line.startswith("#"):
            fail(number, "a heading other than ## and ###")
        elif line.startswith("- "):
            flush(number)
            item = True
            paragraph = [line[2:]]
        elif line.startswith("  ") and item and paragraph:
            paragraph.append(line.strip())
        elif line.strip() == "":
            flush(number)
        elif line.startswith(("|", ">", "* ", "    ")) or re.match(r"[0-9]+\. ", line):
            fail(number, "a form the page does not take (a table, a quote, a numbered or indented line)")
        else:
            if item:
                flush(number)
            paragraph.append(line.strip())
    if in_code:
        fail(len(lines), "a code block that never closes")
    flush(len(lines))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: manual_to_man.py MANUAL VERSION")
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.readlines()
    sys.stdout.write(convert(lines, sys.argv[2]))


if __name__ == "__main__":
    main()
