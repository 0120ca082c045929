// Option parsing with CLI11. The arguments are split first: the options are everything before
// the first argument that is "--" or does not start with "-" (values of options that take one
// included); the rest are inputs, even those that start with "-". CLI11 then parses the
// options alone, so that an unknown option is an error and not an input.
#include "driver/options.h"
#include "driver/host.h"

#include <CLI/CLI.hpp>

#ifndef AR2BMP_VERSION
#define AR2BMP_VERSION "0"
#endif

namespace {

const char usage_line[] = "usage: ar2bmp [OPTION]... [--] ARCHIVE...";

const char help_text[] =
    "usage: ar2bmp [OPTION]... [--] ARCHIVE...\n"
    "Writes every picture of .AR2 and .ARC archives as a BMP file (or PNG).\n"
    "ARCHIVE is a path whose last component may hold the wildcards \"*\" and \"?\".\n"
    "Without ARCHIVE, it asks for one archive in a file dialog or on the terminal.\n"
    "\n"
    "  -o, --output DIR     write the files into DIR, made if missing, instead of\n"
    "                       the program's own directory\n"
    "  -f, --format FORMAT  bmp (the default) or png\n"
    "  -l, --list           write no files; list every picture of each archive\n"
    "      --json           with --list: one JSON object per picture (JSON Lines)\n"
    "  -j, --jobs N         extract N archives at a time (default: the number of\n"
    "                       processors this process may use)\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "\n"
    "Exit status: 0 when every archive is done, 1 after a failure, 2 for a bad\n"
    "command line.\n";

// Whether the argument is an option of app that takes its value from the next argument
// ("-o DIR", not "--output=DIR" or "-j4").
bool takes_value(CLI::App &app, const std::string &argument) {
    const CLI::Option *option = app.get_option_no_throw(argument);
    return option != nullptr && option->get_items_expected_min() > 0;
}

void complain(const std::string &what) {
    host_print_error("ar2bmp: " + what + "\n" + usage_line +
                     "   (ar2bmp --help lists the options)\n");
}

} // namespace

parse_result parse_options(const std::vector<std::string> &arguments, options &out) {
    CLI::App app("ar2bmp");
    app.set_help_flag();
    bool help = false, version = false, list = false, json = false;
    std::string format = "bmp";
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_option("-o,--output", out.output_dir)->type_name("DIR");
    app.add_option("-f,--format", format)->check(CLI::IsMember({"bmp", "png"}, CLI::ignore_case));
    app.add_flag("-l,--list", list);
    app.add_flag("--json", json);
    app.add_option("-j,--jobs", out.jobs)->check(CLI::Range(1u, 4096u));

    // "/?" is the Windows form of asking for help; it starts with no "-", so it is looked for
    // before the options are split off.
    if (!host_takes_every_argument && arguments.size() == 2 && arguments[1] == "/?") {
        host_print(help_text);
        return parse_result::done;
    }
    std::vector<std::string> option_part;
    std::size_t i = 1;
    for (; i < arguments.size(); ++i) {
        const std::string &a = arguments[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-')
            break;
        option_part.push_back(a);
        if (takes_value(app, a) && i + 1 < arguments.size())
            option_part.push_back(arguments[++i]);
    }
    out.inputs.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(option_part.rbegin(), option_part.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        complain(e.what());
        return parse_result::bad;
    }
    if (help) {
        host_print(help_text);
        return parse_result::done;
    }
    if (version) {
        host_print("ar2bmp " AR2BMP_VERSION "\n");
        return parse_result::done;
    }
    if (json && !list) {
        complain("--json needs --list");
        return parse_result::bad;
    }
    if (out.output_dir.empty() && app.count("--output") > 0) {
        complain("--output: the directory name is empty");
        return parse_result::bad;
    }
    for (char &c : format)
        c = static_cast<char>(c | 0x20);
    out.settings.format = format == "png" ? output_format::png : output_format::bmp;
    out.settings.list = !list ? listing::none : json ? listing::json : listing::text;
    if (!host_takes_every_argument && out.inputs.size() > 1)
        out.inputs.resize(1); // the Windows shell leaves patterns to the program: one input
    return parse_result::run;
}
