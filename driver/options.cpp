// The command line, read as GNU getopt_long reads it: options may stand before, between and
// after the inputs; "--" ends the options, and every later argument is an input, even one that
// starts with "-"; "-" alone is an input. With POSIXLY_CORRECT in the environment the first
// input ends the options, as POSIX asks:
//   short options  -l -j 2 -j2 -lj 2 -lj2 -oDIR   (flags group; a value is the rest of the
//                                                  argument, or else the next argument)
//   long options   --jobs 2 --jobs=2 --jo=2       (any unambiguous prefix of the name)
// Every option is one row of option_table, which also makes the help. A bad command line gets
// one message in the GNU form, then the usage line.
#include "driver/options.h"
#include "driver/host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

const char usage_line[] = "usage: ar2bmp [OPTION]... [--] ARCHIVE...";
const char put_usage_line[] =
    "   or: ar2bmp --put ARCHIVE [-o DIR] [--dry-run] [--map-colours] PICTURE...";
const char serve_usage_line[] = "   or: ar2bmp --serve [--port N] [--open] ARCHIVE...";

const char help_head[] =
    "Writes every picture of .AR2 and .ARC archives as a BMP file (or PNG).\n"
    "ARCHIVE is a path whose last component may hold the wildcards \"*\" and \"?\".\n"
    "Options may come before or after the ARCHIVEs; \"--\" ends them (with\n"
    "POSIXLY_CORRECT set, so does the first ARCHIVE).\n"
    "Without ARCHIVE, it asks for one archive in a file dialog or on the terminal.\n"
    "With --put, the PICTUREs go back into ARCHIVE: each a BMP or PNG file named as\n"
    "extracted (TITLE03.PNG), or N=FILE for picture number N; every other record\n"
    "stays as it is, and nothing is written unless every picture goes in.\n"
    "With --serve, the studio: a page on this machine only, at the address it\n"
    "prints, to see every picture and put edits back (see the manual).\n"
    "\n";

const char help_tail[] =
    "\n"
    "Exit status: 0 when every archive is done (with --put: every picture went\n"
    "in), 1 after a failure, 2 for a bad command line.\n"
    "\n"
    "Example: ar2bmp -f png -o edit TITLE.ARC; edit edit/TITLE03.PNG; then\n"
    "ar2bmp --put TITLE.ARC edit/TITLE03.PNG\n";

// What the options say, before it is checked as a whole.
struct command_line {
    options &out;
    bool help = false, version = false, list = false, json = false, html = false;
    bool format = false, jobs = false, put = false, dry_run = false; // given at all
    bool map_colours = false;
    bool serve = false, port = false, open = false, output = false;
};

constexpr unsigned max_jobs = 4096;

// Each option's action takes its value ("" for an option without one) and returns nullptr, or
// for a bad value what a good one looks like.
using action = const char *(*)(command_line &, const std::string &value);

template <bool command_line::*flag> const char *set(command_line &c, const std::string &) {
    c.*flag = true;
    return nullptr;
}

const char *set_output(command_line &c, const std::string &value) {
    c.out.output_dir = value;
    c.output = true;
    return value.empty() ? "a directory name" : nullptr;
}

const char *set_format(command_line &c, const std::string &value) {
    std::string lower = value;
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch | 0x20);
    if (lower != "bmp" && lower != "png")
        return "bmp or png";
    c.out.settings.format = lower == "png" ? output_format::png : output_format::bmp;
    c.format = true;
    return nullptr;
}

const char *set_jobs(command_line &c, const std::string &value) {
    unsigned n = 0;
    for (char ch : value) {
        if (ch < '0' || ch > '9' || (n = n * 10 + static_cast<unsigned>(ch - '0')) > max_jobs)
            return "a number from 1 to 4096";
    }
    if (n == 0)
        return "a number from 1 to 4096";
    c.out.jobs = n;
    c.jobs = true;
    return nullptr;
}

const char *set_port(command_line &c, const std::string &value) {
    unsigned n = 0;
    for (char ch : value)
        if (ch < '0' || ch > '9' || (n = n * 10 + static_cast<unsigned>(ch - '0')) > 65535)
            return "a port number from 0 to 65535";
    if (value.empty())
        return "a port number from 0 to 65535";
    c.out.port = n;
    c.port = true;
    return nullptr;
}

const char *set_put(command_line &c, const std::string &value) {
    c.out.put_archive = value;
    c.put = true;
    return value.empty() ? "an archive's path" : nullptr;
}

struct option_row {
    char short_name;        // '\0' for a long option only
    const char *long_name;  // without the leading "--"; every option has one
    const char *value_name; // nullptr for an option without a value
    action act;
    const char *help; // its lines in the help, "\n" between them
};

// The options, in the order the help lists them.
const option_row option_table[] = {
    {'o', "output", "DIR", set_output,
     "write the files into DIR, made if missing, instead of\nthe program's own directory"},
    {'f', "format", "FORMAT", set_format, "bmp (the default) or png"},
    {'l', "list", nullptr, set<&command_line::list>,
     "write no files; list every picture of each archive"},
    {'\0', "json", nullptr, set<&command_line::json>,
     "with --list: one JSON object per picture (JSON Lines)"},
    {'\0', "html", nullptr, set<&command_line::html>,
     "also write index.html into the output directory: a page\nshowing every picture (not with "
     "--list)"},
    {'j', "jobs", "N", set_jobs,
     "extract N archives at a time (default: the number of\nprocessors this process may use)"},
    {'\0', "put", "ARCHIVE", set_put,
     "put the PICTUREs back into ARCHIVE, which is replaced\n"
     "(with -o: the new archive is written into DIR)"},
    {'\0', "dry-run", nullptr, set<&command_line::dry_run>,
     "with --put: check every picture and tell what would\nchange, write nothing"},
    {'\0', "map-colours", nullptr, set<&command_line::map_colours>,
     "with --put: a colour that a palette picture's palette\nlacks takes the nearest one it has"},
    {'\0', "serve", nullptr, set<&command_line::serve>,
     "serve the studio for the ARCHIVEs on 127.0.0.1 and print\nits address"},
    {'\0', "port", "N", set_port, "with --serve: listen on port N (default: a free one)"},
    {'\0', "open", nullptr, set<&command_line::open>,
     "with --serve: open the address in the default browser"},
    {'h', "help", nullptr, set<&command_line::help>, "print this help and exit"},
    {'V', "version", nullptr, set<&command_line::version>, "print the version and exit"},
};

std::string help_text() {
    const std::size_t help_column = 23;
    std::string text = std::string(usage_line) + "\n" + put_usage_line + "\n" + serve_usage_line +
                       "\n" + help_head;
    for (const option_row &o : option_table) {
        std::string line = o.short_name ? std::string("  -") + o.short_name + ", " : "      ";
        line += std::string("--") + o.long_name;
        if (o.value_name)
            line += std::string(" ") + o.value_name;
        line.resize(std::max(line.size() + 2, help_column), ' ');
        for (const char *h = o.help; *h; ++h)
            line += *h == '\n' ? "\n" + std::string(help_column, ' ') : std::string(1, *h);
        text += line + "\n";
    }
    return text + help_tail;
}

// An option as the messages name it.
std::string shown_name(const option_row &o) {
    return std::string("--") + o.long_name;
}

std::string apply(command_line &c, const option_row &o, const std::string &value) {
    const char *good = o.act(c, value);
    if (good == nullptr)
        return "";
    return "invalid argument '" + value + "' for '" + shown_name(o) + "' (" + good + ")";
}

// The rows whose long name is name, or else those it is a prefix of.
std::vector<const option_row *> find_long(const std::string &name) {
    std::vector<const option_row *> found;
    for (const option_row &o : option_table)
        if (name == o.long_name)
            return {&o};
    for (const option_row &o : option_table)
        if (std::strncmp(o.long_name, name.c_str(), name.size()) == 0)
            found.push_back(&o);
    return found;
}

// Reads the long option argument ("--name" or "--name=value"), taking its value from the next
// argument when it needs one; next moves past what was used. Returns the problem, or "".
std::string take_long(command_line &c, const std::string &argument,
                      const std::vector<std::string> &arguments, std::size_t &next) {
    std::size_t equals = argument.find('=');
    std::string name = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
    std::vector<const option_row *> found = find_long(name);
    if (found.empty())
        return "unrecognized option '" + argument + "'";
    if (found.size() > 1) {
        std::string candidates;
        for (const option_row *r : found)
            candidates += " '" + shown_name(*r) + "'";
        return "option '--" + name + "' is ambiguous; possibilities:" + candidates;
    }
    const option_row *o = found[0];
    if (o->value_name == nullptr) {
        if (equals != std::string::npos)
            return "option '" + shown_name(*o) + "' doesn't allow an argument";
        return apply(c, *o, "");
    }
    if (equals != std::string::npos)
        return apply(c, *o, argument.substr(equals + 1));
    if (next == arguments.size())
        return "option '" + shown_name(*o) + "' requires an argument";
    return apply(c, *o, arguments[next++]);
}

// Reads a group of short options ("-l", "-lj2", "-lj" with the value in the next argument).
std::string take_short(command_line &c, const std::string &argument,
                       const std::vector<std::string> &arguments, std::size_t &next) {
    for (std::size_t k = 1; k < argument.size(); ++k) {
        char letter = argument[k];
        const option_row *o = nullptr;
        for (const option_row &r : option_table)
            if (r.short_name == letter)
                o = &r;
        if (o == nullptr) {
            // A byte of a UTF-8 sequence is shown with the rest of the argument.
            std::string shown = letter & 0x80 ? argument.substr(k) : std::string(1, letter);
            return "unrecognized option '-" + shown + "'";
        }
        if (o->value_name == nullptr) {
            std::string problem = apply(c, *o, "");
            if (!problem.empty())
                return problem;
            continue;
        }
        if (k + 1 < argument.size())
            return apply(c, *o, argument.substr(k + 1));
        if (next == arguments.size())
            return std::string("option '-") + letter + "' requires an argument";
        return apply(c, *o, arguments[next++]);
    }
    return "";
}

void complain(const std::string &what) {
    host_print_error("ar2bmp: " + what + "\n" + usage_line +
                     "   (ar2bmp --help lists the options)\n");
}

// --put takes every argument that is not an option as a picture file, on every host, and goes
// with -o and --dry-run only.
bool check_put(command_line &c) {
    const char *other = c.list     ? "--list"
                        : c.json   ? "--json"
                        : c.html   ? "--html"
                        : c.format ? "--format"
                        : c.jobs   ? "--jobs"
                                   : nullptr;
    std::string problem;
    if (!c.put)
        problem = std::string("option '") + (c.dry_run ? "--dry-run" : "--map-colours") +
                  "' needs '--put'";
    else if (other != nullptr)
        problem = std::string("option '") + other + "' does not go with '--put'";
    else if (c.out.inputs.empty())
        problem = "option '--put' needs at least one PICTURE";
    c.out.dry_run = c.dry_run;
    c.out.map_colours = c.map_colours;
    if (problem.empty())
        return true;
    complain(problem);
    return false;
}

// Reads every option and gathers the inputs in their order; false after a message.
bool take_options(command_line &c, const std::vector<std::string> &arguments) {
    const bool inputs_end_options = std::getenv("POSIXLY_CORRECT") != nullptr;
    std::size_t next = 1;
    while (next < arguments.size()) {
        const std::string &argument = arguments[next++];
        if (argument == "--")
            break;
        if (argument.size() < 2 || argument[0] != '-') {
            c.out.inputs.push_back(argument); // "-" alone is an input, as it is to getopt
            if (inputs_end_options)
                break;
            continue;
        }
        std::string problem = argument[1] == '-' ? take_long(c, argument, arguments, next)
                                                 : take_short(c, argument, arguments, next);
        if (!problem.empty()) {
            complain(problem);
            return false;
        }
    }
    c.out.inputs.insert(c.out.inputs.end(), arguments.begin() + static_cast<std::ptrdiff_t>(next),
                        arguments.end());
    return true;
}

// --serve takes archives and goes with --port and --open only; those two need it.
bool check_serve(command_line &c) {
    const std::pair<bool, const char *> others[] = {
        {c.list, "--list"},       {c.json, "--json"},     {c.html, "--html"},
        {c.format, "--format"},   {c.jobs, "--jobs"},     {c.put, "--put"},
        {c.dry_run, "--dry-run"}, {c.output, "--output"}, {c.map_colours, "--map-colours"}};
    std::string problem;
    for (const auto &[given, name] : others)
        if (given && problem.empty())
            problem = std::string("option '") + name + "' does not go with '--serve'";
    if (!c.serve)
        problem = std::string("option '") + (c.port ? "--port" : "--open") + "' needs '--serve'";
    else if (problem.empty() && c.out.inputs.empty())
        problem = "option '--serve' needs at least one ARCHIVE";
    c.out.serve = c.serve;
    c.out.open_browser = c.open;
    if (!problem.empty())
        complain(problem);
    return problem.empty();
}

} // namespace

parse_result parse_options(const std::vector<std::string> &arguments, options &out) {
    // "/?" is the Windows form of asking for help.
    if (!host_takes_every_argument && arguments.size() == 2 && arguments[1] == "/?") {
        host_print(help_text());
        return parse_result::done;
    }
    command_line c{out};
    if (!take_options(c, arguments))
        return parse_result::bad;
    if (c.help) {
        host_print(help_text());
        return parse_result::done;
    }
    if (c.version) {
        host_print(std::string("ar2bmp ") + ar2bmp::version() + "\n");
        return parse_result::done;
    }
    if (c.json && !c.list) {
        complain("option '--json' needs '--list'");
        return parse_result::bad;
    }
    if (c.html && c.list) {
        complain("option '--html' does not go with '--list'");
        return parse_result::bad;
    }
    if (c.serve || c.port || c.open)
        return check_serve(c) ? parse_result::run : parse_result::bad;
    out.settings.list = !c.list ? listing::none : c.json ? listing::json : listing::text;
    out.settings.html = c.html;
    if (c.put || c.dry_run || c.map_colours)
        return check_put(c) ? parse_result::run : parse_result::bad;
    if (!host_takes_every_argument && out.inputs.size() > 1) {
        // The Windows shell leaves patterns to the program: one input, the others said.
        for (std::size_t i = 1; i < out.inputs.size(); ++i)
            host_print_error("ar2bmp: " + out.inputs[i] +
                             ": skipped: only the first ARCHIVE is read on Windows\n");
        out.inputs.resize(1);
    }
    return parse_result::run;
}
