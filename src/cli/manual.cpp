/*
 * Builds the roff source of the manual page from the CLI11 objects that parse the command line.
 * ManualPage puts the result of ManualCommands in place of a marker in the template;
 * ManualCommands walks the subcommands and has Options and OptionTag write the option paragraphs.
 * Descriptions and long names pass through RoffText before they are joined to the hand-written
 * requests and font escapes, which must not pass through it, or their backslashes would be
 * printed.
 */
#include "cli/manual.h"

#include "cli/help_format.h"

namespace tunedeck {

namespace {

std::string OptionTag(const CLI::Option& option) {
  std::string names;
  for (const std::string& s : option.get_snames()) {
    names += (names.empty() ? "" : ", ") + std::string("\\fB\\-") + s + "\\fR";
  }
  for (const std::string& l : option.get_lnames()) {
    names += (names.empty() ? "" : ", ") + std::string("\\fB\\-\\-") + RoffText(l) + "\\fR";
  }
  if (const std::string value = ValueName(option); !value.empty()) {
    names += " \\fI" + RoffText(value) + "\\fR";
  }
  // CLI11 gives this maximum to an option that takes any number of values.
  if (option.get_expected_max() == CLI::detail::expected_max_vector_size) {
    names += " ...";
  }
  return names;
}

std::string Options(const CLI::App& app, bool with_help) {
  std::string text;
  for (const CLI::Option* opt : app.get_options()) {
    if (!opt->nonpositional()) {
      continue;
    }
    // Help options appear once, under the global options; the call for each command leaves them
    // out.
    const bool help = opt->check_lname("help") || opt->check_lname("help-all");
    if (help && !with_help) {
      continue;
    }
    text += ".TP\n" + OptionTag(*opt) + "\n" + RoffText(opt->get_description()) + "\n";
  }
  return text;
}

}  // namespace

std::string RoffText(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // Roff takes a line that begins with a dot or quote as a request; the zero-width \& in front
    // makes it plain text.
    if (line_start && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

std::string ManualCommands(const CLI::App& app) {
  std::string text =
      ".SS Global options\nThese go before or after the command.\n" + Options(app, true);
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    // An empty group is how CLI11 hides a subcommand from help.
    if (sub->get_group().empty()) {
      continue;
    }
    std::string synopsis =
        "\\fBtunedeck\\-cli\\fR [\\fIoptions\\fR] \\fB" + RoffText(sub->get_name()) + "\\fR";
    std::string arguments;
    for (const CLI::Option* opt : sub->get_options()) {
      if (opt->nonpositional()) {
        continue;
      }
      const bool many = opt->get_expected_max() == CLI::detail::expected_max_vector_size;
      const std::string name = "\\fI" + RoffText(opt->get_name()) + "\\fR" + (many ? " ..." : "");
      synopsis += " " + (opt->get_required() ? name : "[" + name + "]");
      arguments += ".TP\n" + name + "\n" + RoffText(opt->get_description()) + "\n";
    }
    text += ".SS " + RoffText(sub->get_name()) + "\n" + synopsis + "\n.PP\n" +
            RoffText(sub->get_description()) + ".\n" + arguments + Options(*sub, false);
  }
  return text;
}

std::string ManualPage(const CLI::App& app, const std::string& page_template) {
  const std::string marker = "@COMMANDS@\n";
  std::string page = page_template;
  const std::size_t at = page.find(marker);
  // Only the first marker is replaced, and a template without one comes back unchanged.
  if (at != std::string::npos) {
    page.replace(at, marker.size(), ManualCommands(app));
  }
  return page;
}

}  // namespace tunedeck
