#!/usr/bin/env python3
"""Keeps the census of src/'s statics true for the in-process relaunch.

Every mutable variable at namespace scope (anonymous namespaces included) or static data member of
a class in src/ must either be reset by the ordered shutdown or say why it outlives a game. Fails
(exit 1), naming file, line and variable, for one that does neither. A variable
  - is reset when a function the shutdown reaches mentions it in the same file: the reached functions
    are those named in src/runner/shutdown.cpp's kShutdownSteps, then, by name, every function their
    bodies call, and so on (by name only: a same-named function anywhere counts as reached);
  - says why it outlives a game with a comment on its line, or in the comment over it or over the
    group of declarations it stands in (no blank line between), that names the game's or the
    process's life: "outlives", "every game", "across games", "relaunch", "for the process"...
Mutable: neither constexpr nor const (a pointer to const data is mutable). Function-local statics
are the owners' accessors and are not checked. Reads only the sources; builds nothing.
Usage: check_statics.py [project root]
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
SRC = os.path.join(ROOT, 'src')
SHUTDOWN = os.path.join(SRC, 'runner', 'shutdown.cpp')
TABLE = 'kShutdownSteps'
WHY = re.compile(r'outliv|every game|across games|all games|relaunch|for the process|per process|process-wide|'
                 r'whole process|no game state|every start-up|every load|never written|only its address', re.I)
IDENT = re.compile(r'[A-Za-z_]\w*')
CALL = re.compile(r'([A-Za-z_]\w*)\s*\(')
SKIP_HEAD = re.compile(r'^(template|using|typedef|friend|static_assert|namespace|extern|enum|class|struct|union|'
                       r'public|private|protected|return|goto|case|default|operator)\b')
FUNCTION_POINTER = re.compile(r'^[^()]*\(\s*[\w:]*\*+\s*([A-Za-z_]\w*)\s*\)\s*(\(|\[)')


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def blank_out(text):
    """The text with comments, string and character literals and preprocessor lines turned into
    spaces (newlines kept, so offsets and lines stay)."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == '#':
            j = i
            while j < n and text[j] != '\n':
                if text[j] == '\\' and j + 1 < n and text[j + 1] == '\n':
                    j += 1
                j += 1
            for k in range(i, j):
                if out[k] != '\n':
                    out[k] = ' '
            i = j
            continue
        if c in ' \t':
            i += 1
            continue
        line_start = c == '\n'
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out[i:j] = ' ' * (j - i)
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != '\n':
                    out[k] = ' '
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            for k in range(i + 1, j):
                if out[k] != '\n':
                    out[k] = ' '
            i = j
        elif c in '"\'':
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            for k in range(i + 1, min(j, n)):
                out[k] = ' '
            i = j + 1
        else:
            i += 1
    return ''.join(out)


def scan(text):
    """Yields (kind, statement, start offset) for each statement at namespace ('ns') or class
    ('class') scope, and (name, body) pairs of function definitions through `functions`."""
    code = blank_out(text)
    statements, functions = [], []
    stack = []  # 'ns', 'class', 'enum' or 'block'
    stmt, stmt_start = [], None
    block_head, block_start = [], []
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        top = stack[-1] if stack else 'ns'
        if top == 'block':
            if c == '{':
                stack.append('block')
            elif c == '}':
                stack.pop()
                if not stack or stack[-1] != 'block':
                    head = block_head.pop()
                    start = block_start.pop()
                    rest = code[i + 1:i + 40].lstrip()
                    if head is not None:
                        m = re.search(r'([A-Za-z_~][\w:~]*)\s*\([^{}]*\)[^(){};]*$', head)
                        if m:
                            functions.append((m.group(1).split('::')[-1], code[start:i]))
                    if rest[:1] in (';', ',', ')') or rest.startswith('='):
                        stmt.append(' {} ')
                    else:
                        stmt, stmt_start = [], None
            i += 1
            continue
        if c == '{':
            head = ''.join(stmt)
            flat = ' '.join(head.split())
            if re.search(r'\bnamespace\b[\w\s:]*$', flat) or re.search(r'\bextern\s*$', flat):
                stack.append('ns')
                stmt, stmt_start = [], None
            elif re.search(r'\benum\b', flat) and '(' not in flat:
                stack.append('enum')
            elif re.search(r'\b(class|struct|union)\b[^(){};=]*$', flat) and not re.search(r'=\s*$', flat):
                stack.append('class')
                stmt, stmt_start = [], None
            else:
                stack.append('block')
                block_head.append(head if '(' in head else None)
                block_start.append(i + 1)
            i += 1
            continue
        if c == '}':
            if stack:
                stack.pop()
            stmt, stmt_start = [], None
            i += 1
            continue
        if top == 'enum':
            i += 1
            continue
        if c == ';':
            if stmt_start is not None:
                statements.append((top, ''.join(stmt), stmt_start))
            stmt, stmt_start = [], None
            i += 1
            continue
        if c == ':' and top == 'class':
            flat = ''.join(stmt).strip()
            if flat in ('public', 'private', 'protected') and not code.startswith('::', i):
                stmt, stmt_start = [], None
                i += 1
                continue
        if stmt_start is None and not c.isspace():
            stmt_start = i
        stmt.append(c)
        i += 1
    return statements, functions


def top_level(text, stop):
    """Index of the first character of `stop` outside (), [] and <>; len(text) if none."""
    depth = 0
    for k, c in enumerate(text):
        if c in '([<':
            depth += 1
        elif c in ')]>':
            depth = max(depth - 1, 0)
        elif depth == 0 and c in stop:
            return k
    return len(text)


def variables(kind, statement):
    """Names of the mutable variables a statement defines, or []."""
    flat = ' '.join(statement.split())
    flat = re.sub(r'\[\[.*?\]\]\s*', '', flat)
    flat = re.sub(r'^alignas\s*\([^)]*\)\s*', '', flat)
    if not flat or SKIP_HEAD.match(flat):
        return []
    if kind == 'class' and not re.search(r'\bstatic\b', flat):
        return []
    names = []
    for part in split_declarators(flat):
        head = part[:top_level(part, '={')] if '(' not in part[:top_level(part, '={')] else part
        m = FUNCTION_POINTER.search(head)
        if m:
            name, type_part = m.group(1), head[:m.start(1)]
        else:
            head = part[:top_level(part, '={')]
            if '(' in head or 'operator' in head:
                return []
            head = re.sub(r'\[[^\]]*\]\s*$', '', head.strip())
            words = IDENT.findall(head)
            if len(words) < 2 and not names:
                return []
            if not words:
                continue
            name, type_part = words[-1], head[:head.rfind(words[-1])]
        if '::' in name or re.search(r'::\s*' + re.escape(name) + r'\s*$', head):
            return []  # the out-of-line definition of a class member: checked where it is declared
        if not mutable(type_part if not names else names_type, flat):
            return []
        names_type = type_part if not names else names_type
        names.append(name)
    return names


def split_declarators(flat):
    parts, depth, cur = [], 0, ''
    for c in flat:
        if c in '([<{':
            depth += 1
        elif c in ')]>}':
            depth = max(depth - 1, 0)
        if c == ',' and depth == 0:
            parts.append(cur)
            cur = ''
            continue
        cur += c
    parts.append(cur)
    first = parts[0]
    m = re.match(r'^(.*?[\s*&])[A-Za-z_]\w*\s*(\[|=|\{|$)', first)
    base = m.group(1) if m else ''
    return [first] + [base + p for p in parts[1:]]


def mutable(type_part, flat):
    if re.search(r'\bconstexpr\b', flat):
        return False
    if not re.search(r'\bconst\b', type_part):
        return True
    last = max(type_part.rfind('*'), type_part.rfind('&'))
    if last < 0:
        return False
    return not re.search(r'\bconst\b', type_part[last:])


def comment_over(lines, first, last):
    """The comment text on lines first..last (0-based) and over them, up the group of declarations
    they stand in."""
    texts, above = [], []
    for k in range(first, last + 1):
        m = re.search(r'//(.*)$', lines[k])
        if m:
            texts.append(m.group(1))
    k = first - 1
    in_block = False
    while k >= 0:
        line = lines[k].strip()
        if in_block:
            above.append(line)
            if line.startswith('/*'):
                in_block = False
            k -= 1
            continue
        if not line or line.startswith('#') or line.endswith('{') or line.startswith('}') or \
                re.match(r'^(namespace|public|private|protected)\b', line):
            break
        if line.startswith('//'):
            above.append(line[2:])
        elif line.endswith('*/'):
            above.append(line)
            in_block = not line.startswith('/*')
        else:
            m = re.search(r'//(.*)$', line)
            if m:
                above.append(m.group(1))
        k -= 1
    texts = above[::-1] + texts
    return ' '.join(' '.join(texts).split())


def shutdown_roots():
    text = blank_out(read(SHUTDOWN))
    m = re.search(TABLE + r'\s*\[\s*\]\s*=\s*\{', text)
    if not m:
        sys.exit(f'{os.path.relpath(SHUTDOWN, ROOT)}: no {TABLE} table')
    depth, k = 1, m.end()
    while depth and k < len(text):
        depth += {'{': 1, '}': -1}.get(text[k], 0)
        k += 1
    return set(IDENT.findall(text[m.end():k]))


def main():
    sources = []
    for dirpath, _, files in os.walk(SRC):
        for f in sorted(files):
            if f.endswith(('.cpp', '.h', '.cc', '.hpp', '.inc')):
                sources.append(os.path.join(dirpath, f))
    sources.sort()
    parsed = {}
    by_name = {}
    for path in sources:
        text = read(path)
        statements, functions = scan(text)
        parsed[path] = (text, statements, functions)
        for name, body in functions:
            by_name.setdefault(name, []).append(body)
    # The functions the shutdown reaches, by name.
    reached, todo = set(), list(shutdown_roots())
    while todo:
        name = todo.pop()
        if name in reached or name not in by_name:
            continue
        reached.add(name)
        for body in by_name[name]:
            todo.extend(set(CALL.findall(body)) - reached)
    faults = []
    checked = 0
    for path in sources:
        text, statements, functions = parsed[path]
        reset_words = set()
        for name, body in functions:
            if name in reached:
                reset_words.update(IDENT.findall(body))
        lines = text.split('\n')
        for kind, statement, start in statements:
            for name in variables(kind, statement):
                checked += 1
                if name in reset_words:
                    continue
                first = text.count('\n', 0, start)
                last = min(first + statement.count('\n'), len(lines) - 1)
                if WHY.search(comment_over(lines, first, last)):
                    continue
                faults.append(f'{os.path.relpath(path, ROOT)}:{first + 1}: {name}: a mutable static with no reset in the '
                              f'ordered shutdown and no comment saying why it outlives a game')
    for f in faults:
        print(f)
    if faults:
        print(f'{len(faults)} of {checked} mutable statics neither reset nor explained')
        return 1
    print(f'{checked} mutable statics: each reset by the shutdown or explained')
    return 0


if __name__ == '__main__':
    sys.exit(main())
