// The manual page (roff) and the bash completion script, written from the option tree.
#include "Reference.h"
#include "Common.h"

#include <varnel/core/concept/VersionInfo.h>

#include <cctype>
#include <sstream>

namespace Varnel::Cli
{
  namespace
  {
    // An empty group is CLI11's way to hide a subcommand. The man page and the completion both
    // list commands through here, so they agree on what is shown.
    std::vector<const CLI::App*> visibleSubcommands(const CLI::App& app)
    {
      return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
    }

    // Text as roff shows it: backslashes doubled, a line never starting with a control character.
    std::string roff(const std::string& text)
    {
      std::string out;
      // Starts as true because the text may be placed at the beginning of a line. Where it follows
      // a macro such as .B, the extra \& prints nothing. For example, ".a-b" becomes "\&.a\-b".
      bool line_start = true;
      for (char c : text)
      {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        line_start = c == '\n';
      }
      return out;
    }

    std::string upper(std::string text)
    {
      // toupper is undefined for negative values other than EOF, which a plain char may hold,
      // hence the cast.
      for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
      return text;
    }

    std::string optionNames(const CLI::Option& o)
    {
      // Short names come before long ones, as in "-o, --output", followed by the value's type name
      // when the option takes one.
      std::string names;
      for (const std::string& s : o.get_snames()) names += (names.empty() ? "-" : ", -") + s;
      for (const std::string& l : o.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
      // Only a positional has neither kind of name, and get_name() then supplies its own, such as
      // FILE. A maximum of 0 expected values marks a flag, which gets no value name.
      if (names.empty()) names = o.get_name();
      else if (o.get_expected_max() != 0) names += " " + (o.get_type_name().empty() ? std::string("VALUE") : o.get_type_name());
      return names;
    }

    void manOptions(std::ostringstream& out, const CLI::App& app)
    {
      for (const CLI::Option* o : app.get_options())
      {
        if (o->get_group().empty()) continue;
        // .TP takes the next line as the tag and what follows as the indented body, so names and
        // description need separate lines.
        out << ".TP\n.B " << roff(optionNames(*o)) << "\n" << roff(o->get_description()) << "\n";
      }
    }

    std::string usage(const CLI::App& app, const std::string& name)
    {
      std::string text = CLI::Formatter().make_usage(&app, name);
      const std::size_t at = text.find("Usage: ");
      // The label "Usage: " is 7 characters long; without it the text starts at the command
      // itself.
      if (at != std::string::npos) text.erase(at, 7);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }
  }

  std::string manPage(const CLI::App& app)
  {
    std::ostringstream out;
    out << ".TH VARNEL 1 \"\" \"varnel " << VersionInfo::getVersion() << "\" \"User Commands\"\n";
    out << ".SH NAME\nvarnel \\- " << roff(app.get_description()) << "\n";
    out << ".SH SYNOPSIS\n";
    // Without .br roff would fill all commands into one paragraph.
    for (const CLI::App* sub : visibleSubcommands(app)) out << ".B varnel " << roff(sub->get_name()) << "\n[\\fIOPTIONS\\fR] ...\n.br\n";
    out << ".SH DESCRIPTION\n" << roff(app.get_description()) << "\n";
    out << "Data go to standard output, messages to standard error.\n";
    out << ".SH OPTIONS\n";
    manOptions(out, app);
    for (const CLI::App* sub : visibleSubcommands(app))
    {
      out << ".SH \"VARNEL " << roff(upper(sub->get_name())) << "\"\n";
      // .nf keeps the line breaks of the usage text, and .fi turns filling on again for the
      // description.
      out << ".nf\n" << roff(usage(*sub, "varnel " + sub->get_name())) << "\n.fi\n.PP\n" << roff(sub->get_description()) << "\n";
      manOptions(out, *sub);
      // The exit statuses have their own section.
      std::string footer = sub->get_footer();
      // Everything from the status text to the end of the footer is cut, so only what stands
      // before it, such as the examples, is kept. A footer without that text stays whole.
      if (const std::size_t at = footer.find(statusHelp()); at != std::string::npos) footer.erase(at);
      while (!footer.empty() && footer.back() == '\n') footer.pop_back();
      if (!footer.empty()) out << ".PP\n.nf\n" << roff(footer) << "\n.fi\n";
    }
    // This literal does not pass through roff(), so its dashes are escaped by hand.
    out << ".SH ENVIRONMENT\n.TP\n.B VARNEL_THREADS\nThe thread count when \\-\\-threads is not given.\n";
    out << ".SH EXIT STATUS\n";
    for (const StatusText& s : statusTexts()) out << ".TP\n.B " << roff(s.status) << "\n" << roff(s.meaning) << "\n";
    return out.str();
  }

  std::string bashCompletion(const CLI::App& app)
  {
    std::ostringstream out;
    std::string names;
    for (const CLI::App* sub : visibleSubcommands(app)) names += (names.empty() ? "" : " ") + sub->get_name();
    out << "# bash completion for varnel\n"
           "_varnel()\n{\n"
           "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
           "    COMPREPLY=($(compgen -W '" << names << " --help --version' -- \"$cur\"))\n"
           "    return\n"
           "  fi\n"
           "  local options values=\n"
           "  case ${COMP_WORDS[1]} in\n";
    for (const CLI::App* sub : visibleSubcommands(app))
    {
      // The two lists differ in form because the script uses them differently: `options` is a word
      // list for compgen, separated by spaces, while `valued` is a case pattern, separated by
      // bars. An option -o,--output adds "--output" to the first and "--output|-o" to the second.
      std::string options, valued;
      for (const CLI::Option* o : sub->get_options())
      {
        // Positionals have no long name and drop out here, as do hidden options.
        if (o->get_group().empty() || o->get_lnames().empty()) continue;
        for (const std::string& l : o->get_lnames())
        {
          options += (options.empty() ? "--" : " --") + l;
          if (o->get_expected_max() != 0) valued += (valued.empty() ? "--" : "|--") + l;
        }
        // Short names are not offered as completions, but they must be known as the previous word,
        // so that a file is offered after -o.
        for (const std::string& s : o->get_snames())
          if (o->get_expected_max() != 0) valued += (valued.empty() ? "-" : "|-") + s;
      }
      out << "    " << sub->get_name() << ") options='" << options << "'";
      // Without this part `values` stays empty from its declaration in the script, and the test
      // there skips the case.
      if (!valued.empty()) out << "; values='" << valued << "'";
      out << " ;;\n";
    }
    // A bar that comes from an expanded variable does not separate case patterns, so eval reads
    // the line a second time with the list pasted in. The backslash before $prev delays its
    // expansion to that second reading, where it is only the word being matched.
    out << "    *) return ;;\n"
           "  esac\n"
           "  # After an option that takes a value: files (an image, an output), else nothing to offer.\n"
           "  if [ -n \"$values\" ] && eval \"case \\$prev in $values) true;; *) false;; esac\"; then\n"
           "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    return\n"
           "  fi\n"
           "  if [[ $cur == -* ]]; then\n"
           "    COMPREPLY=($(compgen -W \"$options --help\" -- \"$cur\"))\n"
           "  else\n"
           "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "  fi\n"
           "}\n"
           "complete -o filenames -o bashdefault -F _varnel varnel\n";
    return out.str();
  }
}
