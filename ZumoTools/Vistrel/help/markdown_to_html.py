#!/usr/bin/env python3
"""Turns the debugger's chapter of the manual (Markdown) into the HTML page its Help shows:
markdown_to_html.py CHAPTER.md OUT.html. The chapter uses headings, paragraphs, lists, code
blocks, inline code, bold and links; that is all this reads. Links to other chapters stay as
they are written; the page names the manual's folder they are in."""

import html
import re
import sys


def inline(text):
    out, at = [], 0
    # Code spans first: nothing inside them is markup.
    for m in re.finditer(r"`([^`]*)`", text):
        out.append(markup(text[at:m.start()]))
        out.append("<code>" + html.escape(m.group(1)) + "</code>")
        at = m.end()
    out.append(markup(text[at:]))
    return "".join(out)


def markup(text):
    text = html.escape(text, quote=False)
    text = re.sub(r"\*\*([^*]+)\*\*", r"<b>\1</b>", text)
    return re.sub(r"\[([^\]]+)\]\(([^)]+)\)", lambda m: '<a href="%s">%s</a>' % (m.group(2), m.group(1)), text)


def convert(lines):
    body, paragraph, items, code = [], [], [], None

    def flush():
        if paragraph:
            body.append("<p>" + inline(" ".join(paragraph)) + "</p>")
            paragraph.clear()
        if items:
            body.append("<ul>" + "".join("<li>" + inline(" ".join(i)) + "</li>" for i in items) + "</ul>")
            items.clear()

    title = "Vistrel"
    indented = False  # the last block was an indented one: a following one joins it
    for line in lines:
        line = line.rstrip("\n")
        if code is not None:
            if line.startswith("```"):
                body.append("<pre>" + html.escape("\n".join(code)) + "</pre>")
                code = None
            else:
                code.append(line)
            continue
        if line.startswith("```"):
            flush()
            code = []
            continue
        heading = re.match(r"^(#{1,6})\s+(.*)$", line)
        if heading:
            flush()
            level = len(heading.group(1))
            if level == 1:
                title = heading.group(2)
            anchor = re.sub(r"[^a-z0-9 -]", "", heading.group(2).lower()).replace(" ", "-")
            body.append('<h%d id="%s">%s</h%d>' % (level, anchor, inline(heading.group(2)), level))
            continue
        if not line.strip():
            flush()
            continue
        if line.startswith("    ") and not paragraph and not items:
            # An indented block: a command line to type.
            if indented:
                body[-1] = body[-1][: -len("</pre>")] + "\n" + html.escape(line[4:]) + "</pre>"
            else:
                body.append("<pre>" + html.escape(line[4:]) + "</pre>")
            indented = True
            continue
        indented = False
        item = re.match(r"^\s*[-*]\s+(.*)$", line)
        if item:
            if paragraph:
                flush()
            items.append([item.group(1)])
        elif items and line.startswith("  "):
            items[-1].append(line.strip())
        else:
            paragraph.append(line.strip())
    flush()
    return title, body



def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        title, body = convert(f.readlines())
    page = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\">",
            "<title>%s</title></head><body>" % html.escape(title)]
    page += body
    page.append("<hr><p><i>The other chapters of the manual are in the source tree's docs folder.</i></p>")
    page.append("</body></html>")
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
