#!/usr/bin/env python3
"""Writes qelhost's manual page and its bash completion from qelhost's own help.

Runs `qelhost --help` and `qelhost COMMAND --help` for every command that
lists, reads the commands, their positionals and their options out of the
help text, and writes both files from that one reading, so that neither can
fall behind the command line.

    scripts/make-man.py build/qelhost --man build/man/qelhost.1 \\
        --man-gz build/man/qelhost.1.gz --completion build/completion/qelhost

The page is troff with the man macros; the gzipped copy is made as Debian
makes one (best compression, no name or time in the header), so that two
builds give the same bytes. Exit status: 0 when both were written, 2 when
qelhost cannot be run or its help cannot be read.
"""

import argparse
import gzip
import io
import os
import re
import subprocess
import sys

# Where CLI11 starts the description of an entry.
DESCRIPTION_COLUMN = 30
# The completion offers file names for the value of an option of type FILE,
# of a text one whose help calls its value a file, and of these: outputs,
# and those whose help names what the file holds instead.
FILE_OPTIONS = ("-o", "--output", "--scene", "--load")


class HelpError(Exception):
    pass


class Entry:
    """A positional or an option as the help lists it."""

    def __init__(self, names, value, description):
        self.names = names  # ["-o", "--output"], or ["scene"] for a positional
        self.value = value  # "TEXT", "X,Y,Z", ... ("" for a flag)
        self.required = False
        self.repeats = False
        self.choices = []  # the words of TEXT:{a,b}
        words = value.split()
        if "REQUIRED" in words:
            self.required = True
            words.remove("REQUIRED")
        if "..." in words:
            self.repeats = True
            words.remove("...")
        self.value = " ".join(words)
        self.description = description
        # CLI11 writes a checked value as TYPE:CHECK; the page names the check.
        m = re.fullmatch(r"[A-Z]+:\{([^}]*)\}", self.value)
        r = re.fullmatch(r"[A-Z]+:([A-Z]+) in \[(\S+) - (\S+)\]", self.value)
        if m:
            self.choices = m.group(1).split(",")
            self.value = "|".join(self.choices)
        elif r:
            self.value = r.group(1)
            self.description += f" ({r.group(2)} to {r.group(3)})"
        elif re.fullmatch(r"[A-Z]+:[A-Z]+", self.value):
            self.value = self.value.split(":")[1]


class Command:
    def __init__(self, name, summary):
        self.name = name
        self.summary = summary
        self.usage = ""
        self.positionals = []
        self.options = []

    def option_names(self):
        return [n for o in self.options for n in o.names]

    def value_options(self):
        return [o for o in self.options if o.value]

    def file_options(self):
        return [o for o in self.value_options() if o.value == "FILE" or set(o.names) & set(FILE_OPTIONS)
                or (o.value == "TEXT" and re.search(r"\bfiles?\b", o.description))]


def run_help(host, args):
    try:
        done = subprocess.run([host] + args + ["--help"], capture_output=True, text=True, timeout=60)
    except OSError as e:
        raise HelpError(f"{host}: cannot run it ({e.strerror})")
    except subprocess.TimeoutExpired:
        raise HelpError(f"{host} {' '.join(args)} --help: gave no answer within a minute")
    if done.returncode != 0:
        raise HelpError(f"{host} {' '.join(args)} --help: exit code {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def groups(text):
    """The help text as (heading, lines) pairs; the lines before the first
    heading come under ""."""
    out = [("", [])]
    for line in text.splitlines():
        m = re.fullmatch(r"([A-Z][a-z]+):", line)
        if m:
            out.append((m.group(1), []))
        elif line.strip():
            out[-1][1].append(line)
    return out


def entries(lines, where):
    """The entries of a Positionals, Options or Subcommands group: a head
    in the first columns and the description from DESCRIPTION_COLUMN on, or
    a head too wide for that on a line of its own with the description on
    the next, indented lines."""
    found = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("  ") or line.startswith(" " * DESCRIPTION_COLUMN):
            raise HelpError(f"{where}: cannot read the line '{line}'")
        following = []
        j = i + 1
        while j < len(lines) and lines[j].startswith(" " * DESCRIPTION_COLUMN):
            following.append(lines[j].strip())
            j += 1
        alone = following and (len(line) <= DESCRIPTION_COLUMN or line[DESCRIPTION_COLUMN - 1] != " ")
        if alone:
            head, description = line.strip(), following
        else:
            head = line[:DESCRIPTION_COLUMN].strip()
            description = [line[DESCRIPTION_COLUMN:].strip()] + following
        found.append((head, " ".join(d for d in description if d)))
        i = j
    return found


def read_entry(head, description, where):
    name, _, value = head.partition(" ")
    names = name.split(",")
    if not all(names):
        raise HelpError(f"{where}: cannot read the entry '{head}'")
    return Entry(names, value, description)


def read_host(host):
    top = groups(run_help(host, []))
    intro = top[0][1]
    if not intro:
        raise HelpError(f"{host} --help: no description")
    program = dict(top)
    summary = intro[0]
    if ":" in summary:
        summary = summary.split(":", 1)[1].strip()
    options = [read_entry(h, d, "qelhost --help") for h, d in entries(program.get("Options", []), "qelhost --help")]
    commands = [Command(h, d) for h, d in entries(program.get("Subcommands", []), "qelhost --help")]
    if not commands:
        raise HelpError(f"{host} --help: lists no commands")
    for command in commands:
        where = f"qelhost {command.name} --help"
        found = groups(run_help(host, [command.name]))
        parts = dict(found)
        usage = [l for l in found[0][1] if l.startswith("Usage: ")]
        if not usage:
            raise HelpError(f"{where}: no Usage line")
        # The usage names the program as it was run; the page names it as typed.
        command.usage = re.sub(r"^Usage: \S+", "qelhost", usage[0])
        command.positionals = [read_entry(h, d, where) for h, d in entries(parts.get("Positionals", []), where)]
        command.options = [read_entry(h, d, where) for h, d in entries(parts.get("Options", []), where)]
    version = subprocess.run([host, "--version"], capture_output=True, text=True, timeout=60).stdout.split("\n")[0]
    return summary, options, commands, version.strip()


# --- the manual page ---------------------------------------------------------


def roman(text):
    """Text for troff: backslashes kept, and no line that starts as a request."""
    text = text.replace("\\", "\\e")
    return "\\&" + text if text[:1] in (".", "'") else text


def option_head(entry):
    names = ", ".join("\\fB" + n.replace("-", "\\-") + "\\fR" for n in entry.names)
    if entry.value:
        names += " \\fI" + roman(entry.value) + "\\fR"
    if entry.repeats:
        names += " ..."
    return names


def entry_text(entry):
    text = roman(entry.description)
    if entry.required:
        text += " (required)"
    return text


def man_page(summary, options, commands, version):
    out = []
    w = out.append
    w('.TH QELHOST 1 "" "%s" "User Commands"' % roman(version))
    w(".SH NAME")
    w("qelhost \\- " + roman(summary))
    w(".SH SYNOPSIS")
    w(".B qelhost")
    w(".I COMMAND")
    w("[\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]")
    w(".br")
    w(".B qelhost")
    w("\\fICOMMAND\\fR \\fB\\-\\-help\\fR")
    for o in options:
        w(".br")
        w(".B qelhost")
        w(option_head(o))
    w(".SH DESCRIPTION")
    w("\\fBqelhost\\fR " + roman(summary) + ". It finds the module beside itself, or installed in "
      "\\fI../lib/qel\\-shader\\-node/\\fR, unless \\fB\\-\\-module\\fR or \\fBQEL_MODULE\\fR names another.")
    w(".SH OPTIONS")
    for o in options:
        w(".TP")
        w(option_head(o))
        w(entry_text(o))
    w(".SH COMMANDS")
    for c in commands:
        w('.SS "%s"' % roman(c.usage))
        w(roman(c.summary[:1].upper() + c.summary[1:]) + ".")
        for p in c.positionals:
            w(".TP")
            w("\\fI" + roman(p.names[0]) + "\\fR" + (" ..." if p.repeats else ""))
            w(entry_text(p))
        for o in c.options:
            w(".TP")
            w(option_head(o))
            w(entry_text(o))
    w(".SH EXIT STATUS")
    w("0 when the command did its work, 1 when a check failed (\\fBvalidate\\fR) or two images differ beyond "
      "the threshold (\\fBdiff\\fR), 2 for bad arguments or input that cannot be used.")
    w(".SH ENVIRONMENT")
    w(".TP")
    w(".B QEL_MODULE")
    w("the module file to use when a command is given no \\fB\\-\\-module\\fR.")
    w(".SH FILES")
    w(".TP")
    w(".I /usr/lib/qel\\-shader\\-node/Qel_Shader_Node.p")
    w("the shading-node module the installed qelhost loads.")
    w(".TP")
    w(".I /usr/share/qel\\-shader\\-node/examples/")
    w("example scenes, such as \\fIgallery.scene\\fR.")
    w(".TP")
    w(".I /usr/share/doc/qel\\-shader\\-node/")
    w("the documents: \\fIcommands.md\\fR says the rest of each command, \\fIscene\\-format.md\\fR describes "
      "scene files, \\fInodes.md\\fR the nodes.")
    return "\n".join(out) + "\n"


# --- the bash completion -----------------------------------------------------


def shell_words(words):
    return " ".join(words)


def completion(options, commands):
    names = [c.name for c in commands]
    out = []
    w = out.append
    w("# bash completion of qelhost, made from its --help by scripts/make-man.py.")
    w("_qelhost()")
    w("{")
    w("    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}")
    w("    local command='' i")
    w("    # The command is the first word that is not an option (qelhost's own options take no values).")
    w("    for ((i = 1; i < COMP_CWORD; i++)); do")
    w("        case ${COMP_WORDS[i]} in")
    w("            -*) ;;")
    w("            *) command=${COMP_WORDS[i]}; break ;;")
    w("        esac")
    w("    done")
    w("    local options='' values='' files='' choices=''")
    w("    case $command in")
    top_options = [n for o in options for n in o.names]
    w("        '') COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return ;;" % shell_words(names + top_options))
    for c in commands:
        w("        %s)" % c.name)
        w("            options='%s'" % shell_words(c.option_names()))
        w("            values='%s'" % shell_words(n for o in c.value_options() for n in o.names))
        w("            files='%s'" % shell_words(n for o in c.file_options() for n in o.names))
        if any(p.names[0] == "command" for p in c.positionals):
            # A positional that names a command (help COMMAND) is offered the commands.
            w("            [[ $cur != -* ]] && choices='%s'" % shell_words(names))
        choice_cases = [(n, o.choices) for o in c.options for n in o.names if o.choices]
        if choice_cases:
            w("            case $prev in")
            for n, choice in choice_cases:
                w("                %s) choices='%s' ;;" % (n, shell_words(choice)))
            w("            esac")
        w("            ;;")
    w("        *) return ;;")
    w("    esac")
    w("    if [[ -n $choices ]]; then")
    w("        COMPREPLY=($(compgen -W \"$choices\" -- \"$cur\"))")
    w("    elif [[ \" $values \" == *\" $prev \"* && \" $files \" != *\" $prev \"* ]]; then")
    w("        # A number, a vector, an edit: nothing to offer.")
    w("        COMPREPLY=()")
    w("    elif [[ \" $files \" == *\" $prev \"* || $cur != -* ]]; then")
    w("        # A file option's value or a positional: most are files.")
    w("        compopt -o filenames 2>/dev/null")
    w("        COMPREPLY=($(compgen -f -- \"$cur\"))")
    w("    else")
    w("        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))")
    w("    fi")
    w("}")
    w("complete -F _qelhost qelhost")
    return "\n".join(out) + "\n"


def write(path, data):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temp = path + ".new"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)


def gzipped(data):
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buffer, compresslevel=9, mtime=0) as f:
        f.write(data)
    return buffer.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("host", help="the qelhost program to read")
    parser.add_argument("--man", help="the manual page to write (troff)")
    parser.add_argument("--man-gz", help="the same, gzipped")
    parser.add_argument("--completion", help="the bash completion script to write")
    args = parser.parse_args()
    try:
        summary, options, commands, version = read_host(args.host)
    except (HelpError, subprocess.TimeoutExpired) as e:
        print(f"make-man.py: {e}", file=sys.stderr)
        return 2
    page = man_page(summary, options, commands, version).encode()
    if args.man:
        write(args.man, page)
    if args.man_gz:
        write(args.man_gz, gzipped(page))
    if args.completion:
        write(args.completion, completion(options, commands).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
