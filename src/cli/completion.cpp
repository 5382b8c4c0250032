#include "cli/completion.h"

#include <algorithm>
#include <vector>

namespace tunedeck {

namespace {

struct OptionWords {
  std::vector<std::string> names;       // every spelling: -o --output
  std::vector<std::string> with_value;  // the spellings that take a value
};

struct CommandWords {
  std::string name;
  std::string help;
  OptionWords options;
};

OptionWords OptionsOf(const CLI::App& app) {
  OptionWords words;
  for (const CLI::Option* opt : app.get_options()) {
    if (!opt->nonpositional()) {
      continue;
    }
    std::vector<std::string> spellings;
    for (const std::string& s : opt->get_snames()) {
      spellings.push_back("-" + s);
    }
    for (const std::string& l : opt->get_lnames()) {
      spellings.push_back("--" + l);
    }
    for (const std::string& s : spellings) {
      words.names.push_back(s);
      if (opt->get_items_expected_max() > 0 && opt->get_type_size_max() > 0) {
        words.with_value.push_back(s);
      }
    }
  }
  return words;
}

std::vector<CommandWords> CommandsOf(const CLI::App& app) {
  std::vector<CommandWords> commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back({sub->get_name(), sub->get_description(), OptionsOf(*sub)});
  }
  return commands;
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
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string BashScript(const CLI::App& app) {
  const OptionWords global = OptionsOf(app);
  const std::vector<CommandWords> commands = CommandsOf(app);
  std::vector<std::string> names;
  std::vector<std::string> with_value = global.with_value;
  for (const CommandWords& c : commands) {
    names.push_back(c.name);
    for (const std::string& w : c.options.with_value) {
      if (std::find(with_value.begin(), with_value.end(), w) == with_value.end()) {
        with_value.push_back(w);
      }
    }
  }
  std::string s =
      "# bash completion for tunedeck-cli (tunedeck-cli completion bash)\n"
      "_tunedeck_cli() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  local commands=" +
      Quoted(Join(names)) + "\n  local globals=" + Quoted(Join(global.names)) +
      "\n"
      "  local command='' i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) command=${COMP_WORDS[i]}; break;; "
      "esac\n"
      "  done\n"
      "  case \"$prev\" in\n"
      "    --color) COMPREPLY=($(compgen -W 'auto always never' -- \"$cur\")); return;;\n"
      "    completion) COMPREPLY=($(compgen -W 'bash zsh' -- \"$cur\")); return;;\n";
  if (!with_value.empty()) {
    std::string alternatives;
    for (const std::string& w : with_value) {
      if (w != "--color") {
        alternatives += (alternatives.empty() ? "" : "|") + w;
      }
    }
    s += "    " + alternatives + ") COMPREPLY=($(compgen -f -- \"$cur\")); return;;\n";
  }
  s += "  esac\n"
       "  local options=\"$globals\"\n"
       "  case \"$command\" in\n"
       "    '') COMPREPLY=($(compgen -W \"$commands $globals\" -- \"$cur\")); return;;\n";
  for (const CommandWords& c : commands) {
    s += "    " + c.name + ") options=\"$globals \"" + Quoted(Join(c.options.names)) + ";;\n";
  }
  s += "  esac\n"
       "  if [[ $cur == -* ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
       "  else\n"
       "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       "  fi\n"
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

std::string ZshScript(const CLI::App& app) {
  const OptionWords global = OptionsOf(app);
  const std::vector<CommandWords> commands = CommandsOf(app);
  std::string s =
      "#compdef tunedeck-cli\n"
      "# zsh completion for tunedeck-cli (tunedeck-cli completion zsh)\n"
      "_tunedeck_cli() {\n"
      "  local -a commands globals options\n"
      "  commands=(\n";
  std::vector<std::string> names;
  for (const CommandWords& c : commands) {
    s += "    " + Described(c.name, c.help) + "\n";
    names.push_back(c.name);
  }
  s += "  )\n  globals=(" + Join(global.names) +
       ")\n"
       "  local command='' word\n"
       "  for word in ${words[2,CURRENT-1]}; do\n"
       "    case $word in\n"
       "      (" +
       [&] {
         std::string alternatives;
         for (const std::string& n : names) {
           alternatives += (alternatives.empty() ? "" : "|") + n;
         }
         return alternatives;
       }() +
       ") command=$word; break;;\n"
       "    esac\n"
       "  done\n"
       "  case ${words[CURRENT-1]} in\n"
       "    (--color) compadd auto always never; return;;\n"
       "    (completion) compadd bash zsh; return;;\n"
       "  esac\n"
       "  case $command in\n";
  for (const CommandWords& c : commands) {
    s += "    (" + c.name + ") options=(" + Join(c.options.names) + ");;\n";
  }
  s += "  esac\n"
       "  if [[ -z $command && $PREFIX != -* ]]; then\n"
       "    _describe -t commands 'tunedeck-cli command' commands\n"
       "  elif [[ $PREFIX == -* ]]; then\n"
       "    compadd -- $globals $options\n"
       "  else\n"
       "    _files\n"
       "  fi\n"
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

}  // namespace tunedeck
