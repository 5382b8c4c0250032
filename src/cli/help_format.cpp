/*
 * Names option values for --help and, through ValueName, for the completion scripts, which take an
 * empty name to mean that no value follows.
 */
#include "cli/help_format.h"

namespace tunedeck {

std::string ValueName(const CLI::Option& option) {
  if (option.get_items_expected_max() == 0 || option.get_type_size_max() == 0 ||
      !option.nonpositional()) {
    return {};
  }
  // The parser appends each check's own description after a colon: "INT:INT in [0 - 31]".
  std::string name = option.get_type_name();
  // That example is cut to INT, and then shown as N.
  name = name.substr(0, name.find(':'));
  if (name == "INT" || name == "UINT" || name == "FLOAT" || name == "NUMBER") {
    name = "N";
  } else if (name.empty() || name == "TEXT") {
    name = "VALUE";
  }
  return name;
}

HelpFormatter::HelpFormatter() {
  label("Subcommands", "Commands");
  label("SUBCOMMAND", "COMMAND");
  label("[SUBCOMMAND]", "[COMMAND]");
  label("Positionals", "Arguments");
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  std::string text;
  if (const std::string value = ValueName(*option); !value.empty()) {
    text = " " + value;
  }
  // CLI11's largest count marks an option that takes any number of values.
  if (option->get_expected_max() == CLI::detail::expected_max_vector_size) {
    text += " ...";
  }
  return text;
}

}  // namespace tunedeck
