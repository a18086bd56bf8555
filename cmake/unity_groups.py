#!/usr/bin/env python3
"""Puts each target's C++ sources into unity batches that share no file-local name.

Two sources merged into one compiler run see each other's top-level names: a second
definition of a helper is an error, and a helper of the same name with other parameters is an
overload that can quietly take over a call. So each source's names declared at namespace scope
(types, functions, variables, aliases, enumerators, macros) are read, and a batch takes a source
only if it shares none of them and itself opens every namespace (`using namespace`) that the
sources before it opened, so that none sees a name it would not see alone.

Input (argv[1]): lines "target<TAB>group prefix<TAB>directory<TAB>batch size<TAB>source|source|...".
Output (argv[2]): CMake commands that set each grouped source's UNITY_GROUP.
argv[3]: the source tree, whose headers say what each opened namespace brings in.
Before it writes them, the script checks the batches as CMake will apply them (a source's group
is a property of the target's directory, so the last target to set it wins) and fails, naming
both files, where two sources of a batch declare one name.

`unity_groups.py --check GROUPS_FILE` checks a file of such commands alone.
"""
import os
import re
import sys

# Comments and literals, in one pass so that neither is read inside the other.
LITERAL = re.compile(r'R"(\w*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
                     r'|//[^\n]*|/\*.*?\*/', re.S)
PREPROCESSOR = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)', re.M)
TOKEN = re.compile(r'\w+|::|->|\S')
NAME = re.compile(r'[A-Za-z_]\w*$')
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'decltype', 'alignof', 'operator',
            'static_assert', 'namespace', 'const', 'constexpr', 'static', 'inline', 'void',
            'int', 'char', 'bool', 'auto', 'unsigned', 'long', 'double', 'float', 'short',
            'signed', 'extern', 'thread_local', 'volatile', 'mutable', 'explicit', 'friend',
            'virtual', 'typename', 'struct', 'class', 'enum', 'union', 'noexcept', 'override',
            'final', 'default', 'delete', 'new', 'this', 'true', 'false', 'nullptr', 'else', 'do',
            'throw', 'try', 'catch', 'goto', 'break', 'continue', 'main', 'size_t', 'uint8_t',
            'uint16_t', 'uint32_t', 'uint64_t', 'int8_t', 'int16_t', 'int32_t', 'int64_t',
            'template', 'using', 'typedef', 'register', 'consteval', 'constinit', 'wchar_t',
            'char16_t', 'char32_t', 'public', 'private', 'protected'}
# What may stand between a function's parameter list and its body.
AFTER_PARAMETERS = {'const', 'noexcept', 'override', 'final', '&', '&&', 'try', 'volatile'}
CLOSING = {'(': ')', '[': ']', '{': '}'}
# System headers that define the same names and cannot be included together.
EXCLUSIVE_HEADERS = {'linux/if.h': 'interface flags', 'net/if.h': 'interface flags'}
INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
NAMESPACE = re.compile(r'^namespace\s+([\w:]+)\s*\{', re.M)
GROUP_LINE = re.compile(r'set_source_files_properties\("([^"]+)" TARGET_DIRECTORY (\S+) '
                        r'PROPERTIES UNITY_GROUP (\S+)\)')


class Group(list):
    """A bracketed run of tokens: its opening bracket, then its tokens and groups."""

    def __init__(self, opening):
        super().__init__()
        self.opening = opening


def tokens_of(source):
    """The file's tokens, brackets grouped into nested Groups."""
    top = Group('')
    stack = [top]
    for t in TOKEN.findall(source):
        if t in CLOSING:
            group = Group(t)
            stack[-1].append(group)
            stack.append(group)
        elif t in ')]}':
            if len(stack) > 1 and t == CLOSING[stack[-1].opening]:
                stack.pop()
        else:
            stack[-1].append(t)
    return top


def text(item):
    return item.opening if isinstance(item, Group) else item


def is_name(item):
    return not isinstance(item, Group) and NAME.match(item) is not None


def closing_angle(items, start):
    """The index of the '>' that closes the '<' at start, or None where it is a comparison."""
    depth = 0
    for index in range(start, len(items)):
        t = text(items[index])
        if t == '<':
            depth += 1
        elif t == '>':
            depth -= 1
            if depth == 0:
                return index
        elif t in (';', '{'):
            return None
    return None


def without_templates(items):
    """The items with every template argument list after a name dropped, and `template <...>`."""
    out = []
    index = 0
    while index < len(items):
        if text(items[index]) == '<' and out and is_name(out[-1]) and text(out[-1]) != 'operator':
            end = closing_angle(items, index)
            if end is not None:
                if text(out[-1]) == 'template':
                    out.pop()
                index = end + 1
                continue
        out.append(items[index])
        index += 1
    return out


def without_attributes(items):
    """The items without attributes: [[...]], alignas(...), __attribute__((...)), __declspec(...)."""
    out = []
    i = 0
    while i < len(items):
        item = items[i]
        if isinstance(item, Group) and item.opening == '[' and len(item) == 1 \
                and isinstance(item[0], Group) and item[0].opening == '[':
            i += 1
            continue
        if text(item) in ('alignas', '__attribute__', '__declspec') and i + 1 < len(items) \
                and isinstance(items[i + 1], Group):
            i += 2
            continue
        out.append(item)
        i += 1
    return out


def split(items, separator):
    parts = [[]]
    for item in items:
        if text(item) == separator:
            parts.append([])
        else:
            parts[-1].append(item)
    return parts


def declarator_name(items):
    """The name a declarator declares: `(*name)` in a pointer to a function, else the last plain
    name before its parameters, its array bounds or its end; None where it names a member or a
    qualified name (defined here, declared elsewhere) or an operator."""
    if any(text(t) == 'operator' for t in items):
        return None
    for index, item in enumerate(items[:-1]):
        following = items[index + 1]
        if isinstance(item, Group) and item.opening == '(' and isinstance(following, Group) \
                and following.opening in '([':
            inner = [t for t in item if text(t) not in ('*', '&', '&&', 'const', 'volatile')]
            if inner and is_name(inner[0]) and len(inner) < len(item) and \
                    all(isinstance(t, Group) and t.opening == '[' for t in inner[1:]):
                return inner[0]
    name = None
    for index, item in enumerate(items):
        if isinstance(item, Group) and item.opening in '([':
            break
        if is_name(item):
            name = None if index and text(items[index - 1]) in ('::', '.', '->', '~') else item
    if name is None or name in KEYWORDS or name.isdigit():
        return None
    return name


def enumerators(body):
    return [part[0] for part in split(body, ',') if part and is_name(part[0])]


def statement_names(items):
    """The names one statement at namespace scope declares; 'using namespace X' gives ('', X)."""
    items = without_attributes(items)
    while items and text(items[0]) in ('template', 'extern', '"', 'inline', 'static', 'constexpr'):
        if text(items[0]) == 'template':
            if len(items) < 2 or text(items[1]) != '<':
                return []  # an explicit instantiation declares nothing new
            items = without_templates(items)
            continue
        items = items[1:]
    items = without_attributes(items)
    if not items:
        return []
    first = text(items[0])
    if first == 'using':
        if len(items) > 2 and text(items[1]) == 'namespace':
            return [('', ''.join(text(t) for t in items[2:]))]
        if len(items) > 2 and text(items[2]) == '=':
            return [items[1]] if is_name(items[1]) else []
        plain = [t for t in items if is_name(t)]
        return [plain[-1]] if plain else []
    if first in ('static_assert', 'namespace', 'friend', 'asm'):
        return []
    # A macro called at the top of the file (a test, a registration) declares nothing here.
    if is_name(items[0]) and first.isupper() and len(items) > 1 and isinstance(items[1], Group) \
            and items[1].opening == '(':
        return []
    typedef = first == 'typedef'
    if typedef:
        items = items[1:]
    names = []
    items = without_templates(items)
    if items and text(items[0]) in ('struct', 'class', 'union', 'enum'):
        kind = text(items[0])
        rest = items[1:]
        if kind == 'enum' and rest and text(rest[0]) in ('class', 'struct'):
            scoped, rest = True, rest[1:]
        else:
            scoped = kind != 'enum'
        rest = without_attributes(rest)
        body = next((t for t in rest if isinstance(t, Group) and t.opening == '{'), None)
        head = rest[:rest.index(body)] if body is not None else rest
        tag = head[0] if head and is_name(head[0]) and (len(head) == 1 or text(head[1]) != '::') else None
        if body is not None or len(head) <= 1 or text(head[1]) in (':', 'final'):
            if tag:
                names.append(tag)
            if body is not None and not scoped:
                names.extend(enumerators(body))
            declarators = rest[rest.index(body) + 1:] if body is not None else []
        else:
            # `struct sigaction previous;`: the type is only named, the variable is declared.
            declarators = head[1:]
        for part in split(declarators, ','):
            name = declarator_name(part)
            if name:
                names.append(name)
        return names
    if is_function_head(items):
        # One function: the commas of a constructor's initialiser list separate no declarators.
        items = items[:next((i for i, t in enumerate(items) if text(t) == ':'), len(items))]
    for part in split(items, ','):
        cut = next((i for i, t in enumerate(part) if text(t) in ('=', '{')), len(part))
        name = declarator_name(part[:cut])
        if name:
            names.append(name)
    return names


def is_function_head(items):
    """Whether a statement read up to a '{' is a function's head, so the brace opens its body."""
    items = without_templates(without_attributes(items))
    if not items or text(items[0]) in ('struct', 'class', 'union', 'enum', 'typedef', 'using'):
        return False
    if any(text(t) == 'operator' for t in items):
        return True
    seen_parameters = False
    for index, item in enumerate(items):
        if text(item) == '=' and not seen_parameters:
            return False
        if isinstance(item, Group) and item.opening == '(' and index and \
                (is_name(items[index - 1]) or text(items[index - 1]) == '>' or
                 (isinstance(items[index - 1], Group) and items[index - 1].opening == '(')):
            seen_parameters = True
    return seen_parameters


def ends_function_head(items):
    """Whether the '{' after these items opens the body (not a member's braced initialiser)."""
    last = items[-1] if items else None
    if last is None:
        return True
    if isinstance(last, Group):
        return last.opening == '(' or last.opening == '{'
    if text(last) in AFTER_PARAMETERS:
        return True
    # In a constructor's initialiser list a name or a template's '>' comes before a member's braces.
    in_initialisers = any(text(t) == ':' for t in items)
    if in_initialisers and (is_name(last) or text(last) == '>'):
        return False
    return True


def statements(group):
    """Each statement at namespace scope, as its list of items; namespace and extern "C" blocks are
    entered as if their contents stood at the top."""
    current = []
    for item in group:
        if isinstance(item, Group) and item.opening == '{':
            head = [text(t) for t in current]
            if (head[:1] == ['namespace'] or head[:2] == ['inline', 'namespace']) or head == ['extern', '"', '"']:
                yield from statements(item)
                current = []
            elif is_function_head(current) and ends_function_head(current):
                yield current + [item]
                current = []
            else:
                current.append(item)
        elif item == ';':
            if current:
                yield current
            current = []
        else:
            # A macro called at the top of the file without a ';' ends where the next name starts.
            if len(current) == 2 and is_name(current[0]) and current[0].isupper() and \
                    isinstance(current[1], Group) and current[1].opening == '(' and is_name(item):
                yield current
                current = []
            current.append(item)
    if current:
        yield current


def names_of(path):
    """The file's names at namespace scope, and the namespaces it opens there."""
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            source = f.read()
    except OSError:
        return None, frozenset()
    names = set(DEFINE.findall(source))
    names.update(EXCLUSIVE_HEADERS[h] for h in INCLUDE.findall(source) if h in EXCLUSIVE_HEADERS)
    source = LITERAL.sub(lambda m: ('""' if m.group()[0] in '"R\'' else ' ') + '\n' * m.group().count('\n'),
                         source)
    source = PREPROCESSOR.sub(lambda m: '\n' * m.group().count('\n'), source)
    opened = set()
    for statement in statements(tokens_of(source)):
        for name in statement_names(statement):
            if isinstance(name, tuple):
                opened.add(name[1])
            else:
                names.add(name)
    return names, frozenset(opened)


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


def clashes(assignments, names):
    """Where two sources of one batch declare one name, as CMake applies the assignments: a list
    of (group, first file, second file, name). assignments: (source, target directory, group)."""
    effective = {}
    for source, directory, group in assignments:
        effective[(directory, os.path.normpath(source))] = group
    batches = {}
    for (directory, source), group in effective.items():
        batches.setdefault((directory, group), []).append(source)
    found = []
    for (directory, group), sources in sorted(batches.items()):
        seen = {}
        for source in sources:
            if source not in names:
                names[source] = names_of(source)[0] or set()
            for name in sorted(names[source]):
                if name in seen and seen[name] != source:
                    found.append((group, seen[name], source, name))
                else:
                    seen.setdefault(name, source)
    return found


def report(found):
    for group, first, second, name in found:
        print('unity_groups: batch %s: %s and %s both declare %s' % (group, first, second, name),
              file=sys.stderr)
    return 1 if found else 0


def check_file(path, directories):
    """Checks a groups file alone; directories maps each target to its directory."""
    assignments = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = GROUP_LINE.match(line.strip())
            if m:
                assignments.append((m.group(1), directories.get(m.group(2), m.group(2)), m.group(3)))
    return report(clashes(assignments, {}))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--check':
        return check_file(sys.argv[2], {})
    cache = {}
    out = []
    assignments = []
    directories = {}
    spaces = namespace_names(sys.argv[3])
    with open(sys.argv[1], encoding='utf-8') as f:
        rows = [line.rstrip('\n').split('\t') for line in f if line.strip()]
    for target, prefix, directory, size, sources in rows:
        size = int(size)
        batches = []  # [own names, names brought in, count, namespaces opened]
        for source in sources.split('|'):
            path = os.path.normpath(source if os.path.isabs(source) else os.path.join(directory, source))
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
            group = '%s_%d' % (prefix, index)
            assignments.append((path, directory, group))
            out.append('set_source_files_properties("%s" TARGET_DIRECTORY %s PROPERTIES UNITY_GROUP %s)'
                       % (source, target, group))
    if report(clashes(assignments, {p: n for p, (n, _) in cache.items() if n is not None})):
        return 1
    with open(sys.argv[2], 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
