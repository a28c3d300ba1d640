#!/usr/bin/env python3
"""Lists the system calls (and stdio notes) made outside src/platform/.

Everything above the platform layer reaches the operating system through
src/platform/, so that fault injection reaches every call and every note
goes through the diagnostic output. This prints file:line: name for each
plain call of a name in CALLS or NOTES in a source under src/ outside
src/platform/, and exits 1 when there is any.

Not counted: comments and string literals, member calls (x.close(,
p->write(), calls qualified by a namespace or class (platform::Open(,
std::remove(), declarations or definitions (int close(int fd)), and calls
of a name that the same file declares as a variable or parameter
(LogWriteFn write, ... write(id)): that is a call through a pointer. A
call qualified by the global scope alone (::close() is counted: it is
the system call all the same.

Usage: scripts/check-system-calls.py [repository root] [--only <folder>...]
  --only  check only these folders (relative to src/, or to the root);
          every word after it names one
"""
import os
import re
import sys

# Calls that reach the system, by what they do.
CALLS = """
    open openat creat close read pread readv write pwrite writev lseek
    rename renameat renameat2 unlink unlinkat remove mkdir mkdirat rmdir
    stat lstat fstat fstatat statx access faccessat realpath getcwd chdir
    opendir fdopendir readdir closedir
    symlink symlinkat link linkat readlink readlinkat
    flock fcntl ftruncate truncate fsync fdatasync chmod fchmod utimes
    dup dup2 dup3 pipe pipe2 poll ppoll select
    socket connect send sendto sendmsg recv recvfrom
    kill raise sigaction sigaltstack fork vfork waitpid wait
    execv execve execvp execvpe execl execlp execle posix_spawn
    popen pclose system fopen fdopen freopen fclose
    uname getpid gettid syscall mmap munmap mprotect
    openlog syslog closelog dladdr dl_iterate_phdr
    backtrace backtrace_symbols backtrace_symbols_fd
""".split()

# The library's own notes to standard output and error: they go through
# platform/diagnostic_output.h, which obeys the quiet setting.
NOTES = """
    printf fprintf vprintf vfprintf dprintf puts fputs putchar fputc perror fwrite
""".split()

NAMES = set(CALLS) | set(NOTES)
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
# Words that may stand right before a call without making it a declaration.
CALL_CONTEXT_WORDS = {"return", "else", "do", "case", "throw", "co_return", "not", "and", "or"}
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def blank_comments_and_literals(text):
    """The text with comments, string and character literals blanked out.

    Newlines stay, so that line numbers still hold."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('"', i + 1) and (i == 0 or not text[i - 1].isalnum()):
            # A raw string: R"delimiter( ... )delimiter"
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and text[i - 1] not in "uUL8":
                out.append(c)
                i += 1
                continue
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def is_plain_call(code, start, end):
    """Whether the name at code[start:end] is called, neither as a member,
    nor qualified, nor declared."""
    after = code[end:].lstrip(" \t")
    if not after.startswith("("):
        return False
    before = code[:start].rstrip(" \t\n")
    if before.endswith(".") or before.endswith("->"):
        return False
    if before.endswith("::"):
        qualifier = before[:-2].rstrip(" \t")
        # ::close( calls the system; platform::Close( and std::remove( do not.
        return not (qualifier and (qualifier[-1].isalnum() or qualifier[-1] in "_>"))
    # A type (or a pointer or reference to one) right before the name: a
    # declaration or definition of that name, not a call.
    words = IDENTIFIER.findall(before[-64:])
    if before and (before[-1].isalnum() or before[-1] == "_"):
        return words[-1] in CALL_CONTEXT_WORDS if words else True
    if before.endswith(("*", "&")):
        stripped = before.rstrip("*& \t")
        if stripped and (stripped[-1].isalnum() or stripped[-1] == "_"):
            last = IDENTIFIER.findall(stripped[-64:])
            # "return *open(" would be a call; "FILE* fopen(" a declaration.
            return bool(last) and last[-1] in CALL_CONTEXT_WORDS
    return True


NOT_A_TYPE = CALL_CONTEXT_WORDS | {"struct", "class", "union", "enum", "sizeof", "typedef", "using"}
VARIABLE = re.compile(r"\b([A-Za-z_][A-Za-z_0-9:<>]*)\s*[*&]*\s*\b([A-Za-z_][A-Za-z_0-9]*)\s*[,)=;]")


def variables_in(code):
    """Names of NAMES that the code declares as a variable or parameter."""
    names = set()
    for match in VARIABLE.finditer(code):
        if match.group(2) in NAMES and match.group(1) not in NOT_A_TYPE:
            names.add(match.group(2))
    return names


def calls_in(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        code = blank_comments_and_literals(source.read())
    shadowed = variables_in(code)
    found = []
    for match in IDENTIFIER.finditer(code):
        name = match.group(0)
        if name in shadowed:
            continue
        if name in NAMES and is_plain_call(code, match.start(), match.end()):
            found.append((code.count("\n", 0, match.start()) + 1, name))
    return found


def folders_to_check(root, only):
    src = os.path.join(root, "src")
    if not only:
        return [src]
    folders = []
    for folder in only:
        folder = folder.rstrip("/")
        for candidate in (os.path.join(root, folder), os.path.join(src, folder)):
            if os.path.isdir(candidate) and os.path.abspath(candidate).startswith(os.path.abspath(src)):
                folders.append(candidate)
                break
        else:
            sys.exit("check-system-calls: no folder %s under src/" % folder)
    return folders


def parse_args(argv):
    only, root, taking_folders = [], None, False
    for arg in argv:
        if arg == "--only":
            taking_folders = True
        elif arg in ("-h", "--help"):
            print(__doc__)
            sys.exit(0)
        elif taking_folders:
            only.append(arg)
        elif root is None:
            root = arg
        else:
            sys.exit("usage: check-system-calls.py [repository root] [--only <folder>...]")
    if root is None:
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    return os.path.abspath(root), only


def run(argv):
    root, only = parse_args(argv)
    platform = os.path.join(root, "src", "platform")
    found = 0
    for folder in folders_to_check(root, only):
        for directory, subdirectories, files in os.walk(folder):
            subdirectories.sort()
            if os.path.abspath(directory).startswith(os.path.abspath(platform)):
                continue
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                for line, call in calls_in(path):
                    print("%s:%d: %s" % (os.path.relpath(path, root), line, call))
                    found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(run(sys.argv[1:]))
