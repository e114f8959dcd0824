/*
 * Joins the process's arguments into one code page 936 line for the switch search, and reads the
 * unattended run's options from the separate arguments.
 */
#include "app/CommandLine.h"

#include "platform/CodePage936.h"

namespace orv {

std::string JoinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string argument;
        if (!Utf8ToCp936(argv[i], argument)) argument = argv[i];
        if (i > 0) line += ' ';
        line += argument;
    }
    return line;
}

bool WantsInformationMode(const std::string& commandLine) {
    return Cp936FindSubstring(commandLine, "/information") != std::string::npos;
}

UnattendedOptions ParseUnattendedOptions(const std::vector<std::string>& arguments) {
    UnattendedOptions options;
    for (size_t i = 1; i < arguments.size(); ++i) {
        // The 6 is the length of "--dir="; with nothing after it dir holds an empty string, not
        // nullopt, and a later --dir= replaces an earlier one.
        if (arguments[i].rfind("--dir=", 0) == 0) options.dir = arguments[i].substr(6);
        if (arguments[i] == "--install") options.install = true;
    }
    return options;
}

}  // namespace orv
