#!/usr/bin/env python3
"""Puts each target's C++ sources into unity batches that share no file-local name.

Two sources merged into one compiler run see each other's top-level names: a second
definition of a helper is an error, and a helper of the same name with other parameters is an
overload that can quietly take over a call. So each source's names declared at the top of the
file (types, functions, variables, aliases, macros) are read, and a batch takes a source only
if it shares none of them and itself opens every namespace (`using namespace`) that the sources
before it opened, so that none sees a name it would not see alone.

Input (argv[1]): lines "target<TAB>group prefix<TAB>directory<TAB>batch size<TAB>source|source|...".
Output (argv[2]): CMake commands that set each grouped source's UNITY_GROUP.
argv[3]: the source tree, whose headers say what each opened namespace brings in.
"""
import os
import re
import sys

COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
STRING = re.compile(r'R"(\w*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')
TYPE = re.compile(r'^(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+'
                  r'(?:\[\[[^\]]*\]\]\s*)?(?:alignas\([^)]*\)\s*)?(\w+)')
ALIAS = re.compile(r'^using\s+(?:(\w+)\s*=|[\w:]*::(\w+)\s*;)')
TYPEDEF = re.compile(r'^typedef\b.*?(\w+)\s*(?:\[[^\]]*\])?\s*;')
DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)', re.M)
# A declaration at the top of the file: the last name before its first '(', '[', '=', '{' or ';'.
DECL = re.compile(r'^[\w\[\]:<>,\s\*&~"]*?(?<![:.\w])(\w+)\s*(?:\(|\[|=|\{|;)')
SKIP_FIRST = re.compile(r'^(?:namespace|using\s+namespace|return|extern\s+"C"|#|}|public|private|'
                        r'protected|case|default|template\s*<[^>]*>\s*$)')
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'decltype', 'alignof', 'operator',
            'static_assert', 'namespace', 'const', 'constexpr', 'static', 'inline', 'void',
            'int', 'char', 'bool', 'auto', 'unsigned', 'long', 'double', 'float', 'short',
            'signed', 'extern', 'thread_local', 'volatile', 'mutable', 'explicit', 'friend',
            'virtual', 'typename', 'struct', 'class', 'enum', 'union', 'noexcept', 'override',
            'final', 'default', 'delete', 'new', 'this', 'true', 'false', 'nullptr', 'else', 'do',
            'throw', 'try', 'catch', 'goto', 'break', 'continue', 'main', 'size_t', 'uint8_t',
            'uint16_t', 'uint32_t', 'uint64_t', 'int8_t', 'int16_t', 'int32_t', 'int64_t'}
# System headers that define the same names and cannot be included together.
EXCLUSIVE_HEADERS = {'linux/if.h': 'interface flags', 'net/if.h': 'interface flags'}
INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
NAMESPACE = re.compile(r'^namespace\s+([\w:]+)\s*\{', re.M)


def namespace_names(root):
    """The top-level names the tree's headers declare in each named namespace."""
    found = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(('.', 'build'))]
        for name in files:
            if name.endswith(('.h', '.hpp')):
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    spaces = NAMESPACE.findall(f.read())
                if spaces:
                    names, _ = names_of(path)
                    for space in spaces:
                        found.setdefault(space.split('::')[-1], set()).update(names)
    return found


def names_of(path):
    """The file's top-level names, and the namespaces it opens at the top level."""
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError:
        return None, frozenset()
    names = set(DEFINE.findall(text))
    names.update(EXCLUSIVE_HEADERS[h] for h in INCLUDE.findall(text) if h in EXCLUSIVE_HEADERS)
    text = COMMENT.sub(' ', text)
    text = STRING.sub('""', text)
    opened = set()
    lines = text.split('\n')
    for number, line in enumerate(lines):
        if not line or line[0] in ' \t':
            continue
        m = re.match(r'using\s+namespace\s+([\w:]+)', line)
        if m:
            opened.add(m.group(1))
            continue
        for pattern in (TYPE, ALIAS, TYPEDEF):
            m = pattern.match(line)
            if m:
                names.add(m.group(m.lastindex))
                break
        else:
            if SKIP_FIRST.match(line):
                continue
            m = DECL.match(line)
            if not m:
                continue
            name = m.group(1)
            after = line[m.end(1):].lstrip()
            # A macro call at the top of the file (a test, a registration) declares nothing here.
            if name.isupper() and after.startswith('('):
                continue
            if name not in KEYWORDS and not name.isdigit():
                names.add(name)
            if after.startswith('='):
                # Further variables of the same statement: "const int a = 1, b = 2;".
                statement = '\n'.join(lines[number:number + 40]).split(';')[0]
                while True:
                    flat = re.sub(r'\([^()]*\)|\{[^{}]*\}|\[[^\[\]]*\]', ' ', statement)
                    if flat == statement:
                        break
                    statement = flat
                names.update(re.findall(r',\s*(\w+)\s*=', statement))
    return names, frozenset(opened)


def main():
    cache = {}
    out = []
    spaces = namespace_names(sys.argv[3])
    with open(sys.argv[1], encoding='utf-8') as f:
        rows = [line.rstrip('\n').split('\t') for line in f if line.strip()]
    for target, prefix, directory, size, sources in rows:
        size = int(size)
        batches = []  # [own names, names brought in, count, namespaces opened]
        for source in sources.split('|'):
            path = source if os.path.isabs(source) else os.path.join(directory, source)
            if path not in cache:
                cache[path] = names_of(path)
            names, opened = cache[path]
            if names is None:
                continue
            # What an opened namespace brings in clashes with the others' own names.
            brought = set().union(*(spaces.get(n.split('::')[-1], ()) for n in opened if n != 'std'))
            for index, batch in enumerate(batches):
                if (batch[2] < size and batch[3] <= opened and not (batch[0] & names)
                        and not (batch[1] & names) and not (batch[0] & brought)):
                    break
            else:
                batches.append([set(), set(), 0, frozenset()])
                index = len(batches) - 1
            batch = batches[index]
            batch[0] |= names
            batch[1] |= brought
            batch[2] += 1
            batch[3] = batch[3] | opened
            out.append('set_source_files_properties("%s" TARGET_DIRECTORY %s PROPERTIES UNITY_GROUP %s_%d)'
                       % (source, target, prefix, index))
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
