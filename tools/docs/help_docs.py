#!/usr/bin/env python3
"""Man pages and bash completion for vistrelle, made from the help it prints.

    help_docs.py TOOL VERSION MAN_DIR COMPLETION_FILE

The tool's --help and each command's --help are the only source, so the pages
and the completion cannot drift from the tool. Pages are written gzip-compressed
with no time stamp, so the same tool gives the same bytes.
"""
import gzip
import re
import subprocess
import sys
from pathlib import Path

NAME = "vistrelle"


def help_text(tool, *args):
    # argv[0] is the plain name, so the usage lines do not show the build path.
    run = subprocess.run([NAME, *args, "--help"], executable=tool, capture_output=True, text=True, check=True)
    return run.stdout


def parse(text):
    """Summary line, further description lines, usage, and {section: [(option, description)]}
    from CLI11's help."""
    lines = text.rstrip("\n").split("\n")
    summary, usage, sections, section = lines[0].strip().removeprefix(NAME + ": "), "", {}, None
    more = []
    for line in lines[1:]:
        if not usage and not line.startswith("Usage: "):
            more.append(line.strip())
        elif line.startswith("Usage: "):
            usage = line[len("Usage: "):].strip()
        elif line and not line.startswith(" ") and line.endswith(":"):
            section = line[:-1]
            sections[section] = []
        elif section and line.strip():
            entry = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
            if line.startswith(" " * 8) and sections[section]:
                option, described = sections[section][-1]  # a description on its own line
                sections[section][-1] = (option, (described + " " + line.strip()).strip())
            elif entry:
                sections[section].append((entry.group(1), entry.group(2) or ""))
    return summary.rstrip("."), [m for m in more if m], usage, sections


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return ("\\&" + text) if text[:1] in (".", "'") else text


def page(title, version, summary, more, usage, sections, see_also):
    out = [f'.TH {title.upper()} 1 "" "{NAME} {version}" "User Commands"', ".SH NAME",
           f"{roff(title)} \\- {roff(summary)}", ".SH SYNOPSIS"]
    # "vistrelle pack [OPTIONS] frames...": the command in bold, its arguments plain.
    words = usage.split(" ")
    command_words = 1 if title == NAME else 2
    out += [f".B {roff(' '.join(words[:command_words]))}", roff(" ".join(words[command_words:]))]
    out += [".SH DESCRIPTION", roff(summary[:1].upper() + summary[1:]) + "."]
    for line in more:
        out += [".PP", roff(line)]
    for section, entries in sections.items():
        out.append(f".SH {roff(section.upper())}")
        for option, described in entries:
            out += [".TP", f".B {roff(option)}", roff(described)]
    if see_also:
        out += [".SH SEE ALSO", ",\n".join(f".BR {roff(p)} (1)" for p in see_also)]
    return "\n".join(out) + "\n"


def option_words(entries):
    words = []
    for option, _ in entries:
        for flag in option.split(" ")[0].split(","):
            if flag.startswith("-"):
                words.append(flag.split(":")[0].split("=")[0])
    return words


def value_choices(entries):
    """Options whose value is one of a set, as CLI11 shows them: --format TEXT:{a,b}."""
    choices = {}
    for option, _ in entries:
        found = re.search(r"\{([^}]*)\}", option)
        if found:
            for flag in option.split(" ")[0].split(","):
                choices[flag] = found.group(1).split(",")
    return choices


def completion(commands):
    cases = []
    for name, sections in commands.items():
        options = option_words(sections.get("Options", []))
        values = "".join(f"      {flag}) COMPREPLY=($(compgen -W '{' '.join(words)}' -- \"$cur\")); return ;;\n"
                         for flag, words in value_choices(sections.get("Options", [])).items())
        if values:
            values = f"      case $prev in\n{values}      esac\n"
        cases.append(f"    {name})\n{values}      options='{' '.join(options)}' ;;\n")
    return f"""# bash completion for {NAME}, made from its help text
_{NAME}() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}} options
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W '{' '.join(commands)} --help --version' -- "$cur"))
    return
  fi
  case ${{COMP_WORDS[1]}} in
{''.join(cases)}    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
}}
complete -F _{NAME} {NAME}
"""


def write_gzip(path, text):
    with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
        gz.write(text.encode())


def main(tool, version, man_dir, completion_file):
    man_dir = Path(man_dir)
    man_dir.mkdir(parents=True, exist_ok=True)
    for old in man_dir.glob("*.1.gz"):
        old.unlink()
    summary, more, usage, sections = parse(help_text(tool))
    names = [option.split(" ")[0] for option, _ in sections.get("Subcommands", [])]
    commands = {}
    for name in names:
        c_summary, c_more, c_usage, c_sections = parse(help_text(tool, name))
        commands[name] = c_sections
        write_gzip(man_dir / f"{NAME}-{name}.1.gz",
                   page(f"{NAME}-{name}", version, c_summary, c_more, c_usage, c_sections, [NAME]))
    write_gzip(man_dir / f"{NAME}.1.gz",
               page(NAME, version, summary, more, usage, sections, [f"{NAME}-{n}" for n in names]))
    Path(completion_file).write_text(completion(commands))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
