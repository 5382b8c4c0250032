/*
 * Turns the program's own option and subcommand tree into a bash or zsh completion script, and
 * supplies the words those scripts ask for while the user types. TableOf walks the CLI::App once
 * into a Table, where each value and argument is tagged with a Fill; BashScript and ZshScript then
 * render such a Table, with BashFill and ZshFill turning a Fill into shell code. Ports and
 * snapshots change between runs, so the scripts call the program back with __words and take one
 * candidate per line, the form CompletionWords returns.
 */
#include "cli/completion.h"

#include <algorithm>
#include <vector>

#include "cli/help_format.h"
#include "core/doctor/port_list.h"
#include "core/history/snapshot.h"
#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/ini/settings_location.h"

namespace tunedeck {

namespace {

// What a word after an option, or a command's own argument, completes to.
enum class Fill { kNothing, kFiles, kPorts, kSnapshotsAndFiles, kKeys, kWords };

struct ValueWords {
  std::string spelling;  // the option ("--port"), or the command's name for its arguments
  Fill fill = Fill::kNothing;
  std::string words;  // kWords
};

struct CommandWords {
  std::string name;
  std::string help;
  std::vector<std::string> options;  // every spelling, each once, the global ones included
  ValueWords arguments;              // what its positional arguments complete to
};

// The long name "port" decides before the value's name, so --port completes to devices whatever
// its value is called in the help.
Fill FillOfValue(const CLI::Option& option) {
  const std::string value = ValueName(option);
  if (option.check_lname("port")) {
    return Fill::kPorts;
  }
  return value == "FILE" || value == "PROFILE" ? Fill::kFiles : Fill::kNothing;
}

void AddOnce(std::vector<std::string>& list, const std::string& word) {
  if (std::find(list.begin(), list.end(), word) == list.end()) {
    list.push_back(word);
  }
}

// CLI11 keeps names without their dashes, so they are put back: names p and port give "-p" and
// "--port".
std::vector<std::string> Spellings(const CLI::Option& option) {
  std::vector<std::string> spellings;
  for (const std::string& s : option.get_snames()) {
    spellings.push_back("-" + s);
  }
  for (const std::string& l : option.get_lnames()) {
    spellings.push_back("--" + l);
  }
  return spellings;
}

// One `values` list serves the globals and every command, so a spelling that two commands share
// completes the way its first owner declared it.
struct Table {
  std::vector<std::string> globals;
  std::vector<ValueWords> values;  // options that take a value, each spelling once
  std::vector<CommandWords> commands;
};

void AddOptions(const CLI::App& app, std::vector<std::string>& names,
                std::vector<ValueWords>& values) {
  for (const CLI::Option* opt : app.get_options()) {
    if (!opt->nonpositional()) {
      continue;
    }
    for (const std::string& s : Spellings(*opt)) {
      AddOnce(names, s);
      // A flag has no value name. It is listed among the names but not in `values`, so the word
      // after it is not taken for its value.
      if (ValueName(*opt).empty()) {
        continue;
      }
      const bool known = std::any_of(values.begin(), values.end(),
                                     [&](const ValueWords& v) { return v.spelling == s; });
      if (!known) {
        values.push_back({s, s == "--color" ? Fill::kWords : FillOfValue(*opt),
                          s == "--color" ? "auto always never" : ""});
      }
    }
  }
}

// Only the first positional counts. The spelling holds the command's name, since the scripts
// choose this fill by command.
ValueWords ArgumentsOf(const CLI::App& sub) {
  ValueWords out{sub.get_name(), Fill::kNothing, ""};
  for (const CLI::Option* opt : sub.get_options()) {
    if (opt->nonpositional()) {
      continue;
    }
    const std::string name = opt->get_name();
    if (name == "KEY=VALUE") {
      out.fill = Fill::kKeys;
    } else if (name == "SHELL") {
      out = {sub.get_name(), Fill::kWords, "bash zsh"};
    } else if (sub.get_name() == "restore" || sub.get_name() == "diff") {
      // Tested before the file names below, so a FILE argument of these two commands offers
      // snapshots as well as files.
      out.fill = Fill::kSnapshotsAndFiles;
    } else if (name == "FILE" || name == "FILE2" || name == "PROFILE") {
      out.fill = Fill::kFiles;
    }
    break;  // the first argument decides
  }
  return out;
}

Table TableOf(const CLI::App& app) {
  Table t;
  // Globals go first: each command below starts from a copy of them, and in `values` the first
  // entry for a spelling stays.
  AddOptions(app, t.globals, t.values);
  // Without a filter CLI11 returns only the subcommands parsed on this run; accepting every one
  // yields all that are declared.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_group().empty()) {
      continue;  // hidden: the completion's own helper
    }
    CommandWords c{sub->get_name(), sub->get_description(), t.globals, ArgumentsOf(*sub)};
    AddOptions(*sub, c.options, t.values);
    t.commands.push_back(std::move(c));
  }
  return t;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single-quoted shell string cannot hold a single quote, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// Each key carries its equals sign, so the value can be typed straight after the completed word.
std::string KeyWords() {
  std::string words;
  for (const ParameterKeyInfo& k : kParameterKeys) {
    words += (words.empty() ? "" : " ") + std::string(k.name) + "=";
  }
  return words;
}

// One bash case branch that fills COMPREPLY as `fill` says, then returns.
std::string BashFill(const ValueWords& v) {
  // Each text ends with return;; because it is both the end of a case branch and the last thing
  // the completion function does for that word.
  switch (v.fill) {
    case Fill::kNothing:
      return "COMPREPLY=(); return;;";
    case Fill::kFiles:
      return "COMPREPLY=($(compgen -f -- \"$cur\")); return;;";
    case Fill::kPorts:
      return "_tunedeck_cli_words ports; return;;";
    case Fill::kSnapshotsAndFiles:
      // The helper assigns COMPREPLY, so the files must be appended after it; the other way round
      // they would be lost.
      return "_tunedeck_cli_words snapshots; COMPREPLY+=($(compgen -f -- \"$cur\")); return;;";
    case Fill::kKeys:
      return "COMPREPLY=($(compgen -W " + Quoted(KeyWords()) +
             " -- \"$cur\")); compopt -o nospace 2>/dev/null; return;;";
    case Fill::kWords:
      return "COMPREPLY=($(compgen -W " + Quoted(v.words) + " -- \"$cur\")); return;;";
  }
  return "return;;";
}

std::string BashScript(const CLI::App& app) {
  const Table t = TableOf(app);
  std::vector<std::string> names;
  for (const CommandWords& c : t.commands) {
    names.push_back(c.name);
  }
  std::string s =
      "# bash completion for tunedeck-cli (tunedeck-cli completion bash)\n"
      "_tunedeck_cli_words() {\n"
      "  local IFS=$'\\n'\n"
      "  COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" __words \"$1\" 2>/dev/null)\" -- "
      "\"$cur\"))\n"
      "}\n"
      "_tunedeck_cli() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  local commands=" +
      Quoted(Join(names)) + "\n  local globals=" + Quoted(Join(t.globals)) +
      "\n"
      "  local command='' i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; break;; "
      "esac\n"
      "  done\n"
      "  case \"$prev\" in\n";
  // The previous word is looked at first: after --port the current word is a value, whatever
  // command it belongs to.
  for (const ValueWords& v : t.values) {
    s += "    " + v.spelling + ") " + BashFill(v) + "\n";
  }
  // With no command yet, commands and globals are offered and the function returns, so the
  // branches below always have a command.
  s += "  esac\n"
       "  local options=\"$globals\"\n"
       "  case \"$command\" in\n"
       "    '') COMPREPLY=($(compgen -W \"$commands $globals\" -- \"$cur\")); return;;\n";
  for (const CommandWords& c : t.commands) {
    s += "    " + c.name + ") options=" + Quoted(Join(c.options)) + ";;\n";
  }
  s += "  esac\n"
       "  if [[ $cur == -* ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
       "    return\n"
       "  fi\n"
       "  case \"$command\" in\n";
  for (const CommandWords& c : t.commands) {
    s += "    " + c.name + ") " + BashFill(c.arguments) + "\n";
  }
  s += "  esac\n"
       "}\n"
       "complete -o filenames -F _tunedeck_cli tunedeck-cli\n";
  return s;
}

// "name:help" for _describe, its colons escaped.
std::string Described(const std::string& name, const std::string& help) {
  std::string text = name + ":";
  for (char c : help) {
    text += c == ':' ? std::string("\\:") : std::string(1, c);
  }
  return Quoted(text);
}

std::string ZshFill(const ValueWords& v) {
  switch (v.fill) {
    case Fill::kNothing:
      return "return 1;;";
    case Fill::kFiles:
      return "_files; return;;";
    case Fill::kPorts:
      // The (f) flag splits the output at line ends, and words[1] is the program as the user typed
      // it.
      return "compadd -- ${(f)\"$(${words[1]} __words ports 2>/dev/null)\"}; return;;";
    case Fill::kSnapshotsAndFiles:
      return "compadd -- ${(f)\"$(${words[1]} __words snapshots 2>/dev/null)\"}; _files; "
             "return;;";
    case Fill::kKeys:
      return "compadd -S '' -- " + KeyWords() + "; return;;";
    case Fill::kWords:
      return "compadd -- " + v.words + "; return;;";
  }
  return "return;;";
}

std::string ZshScript(const CLI::App& app) {
  const Table t = TableOf(app);
  std::string s =
      "#compdef tunedeck-cli\n"
      "# zsh completion for tunedeck-cli (tunedeck-cli completion zsh)\n"
      "_tunedeck_cli() {\n"
      "  local -a commands options\n"
      "  commands=(\n";
  std::string alternatives;
  for (const CommandWords& c : t.commands) {
    s += "    " + Described(c.name, c.help) + "\n";
    alternatives += (alternatives.empty() ? "" : "|") + c.name;
  }
  // zsh arrays count from 1: words[2,CURRENT-1] leaves out the program's name and the word being
  // completed.
  s += "  )\n"
       "  options=(" +
       Join(t.globals) +
       ")\n"
       "  local command='' word\n"
       "  for word in ${words[2,CURRENT-1]}; do\n"
       "    case $word in\n"
       "      (" +
       alternatives +
       ") command=$word; break;;\n"
       "    esac\n"
       "  done\n"
       "  case ${words[CURRENT-1]} in\n";
  for (const ValueWords& v : t.values) {
    s += "    (" + v.spelling + ") " + ZshFill(v) + "\n";
  }
  s += "  esac\n"
       "  case $command in\n";
  for (const CommandWords& c : t.commands) {
    s += "    (" + c.name + ") options=(" + Join(c.options) + ");;\n";
  }
  s += "  esac\n"
       "  if [[ $PREFIX == -* ]]; then\n"
       "    compadd -- $options\n"
       "    return\n"
       "  fi\n"
       "  if [[ -z $command ]]; then\n"
       "    _describe -t commands 'tunedeck-cli command' commands\n"
       "    return\n"
       "  fi\n"
       "  case $command in\n";
  for (const CommandWords& c : t.commands) {
    s += "    (" + c.name + ") " + ZshFill(c.arguments) + "\n";
  }
  // When zsh autoloads the script from its function path, the first call runs this body, which
  // must then complete at once; when it is sourced, it only registers the function.
  s += "  esac\n"
       "}\n"
       "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n"
       "  _tunedeck_cli \"$@\"\n"
       "else\n"
       "  compdef _tunedeck_cli tunedeck-cli\n"
       "fi\n";
  return s;
}

}  // namespace

std::string CompletionScript(const CLI::App& app, const std::string& shell) {
  return shell == "zsh" ? ZshScript(app) : BashScript(app);
}

// An unknown `what` gives an empty string, which the scripts see as no candidates.
std::string CompletionWords(const std::string& what) {
  std::vector<std::string> words;
  if (what == "ports") {
    for (const SerialPortInfo& p : ListSerialPorts()) {
      AddOnce(words, p.path);
      if (!p.by_id.empty()) {
        AddOnce(words, p.by_id);
      }
    }
    // The port numbers the user's settings name.
    try {
      const IniFile settings(SettingsFileLocation(ExecutableDirectory()));
      for (int n = 1; n <= 20; ++n) {
        const std::string key = "COM" + std::to_string(n);
        // An absent key reads as the empty default and is left out, so only those of COM1 to COM20
        // that are set appear.
        if (!settings.ReadString("Ports", key, "").empty()) {
          AddOnce(words, key);
        }
      }
    } catch (const std::exception&) {
      // No settings to read: the devices present are all there is.
    }
  } else if (what == "snapshots") {
    const std::string folder = DefaultSnapshotFolder();
    if (!folder.empty()) {
      for (const SnapshotEntry& e : ListSnapshots(folder).snapshots) {
        // Only the name after the last slash is offered: /a/b/x.ini gives x.ini.
        const std::size_t slash = e.path.rfind('/');
        words.push_back(slash == std::string::npos ? e.path : e.path.substr(slash + 1));
      }
    }
  }
  std::string out;
  for (const std::string& w : words) {
    out += w + "\n";
  }
  return out;
}

}  // namespace tunedeck
