// QorreCommandLine.cpp (qorre)

#include "QorreCommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Which forms accept an option.
enum : unsigned
{
    // Turns the arguments into a QorreOptions by way of two tables: the first argument picks a
    // command and its form bit, and each option row tells which forms take it and how its value is
    // stored. Arguments are read from left to right, and only then is the whole checked for what
    // its form requires. Whatever is wrong leaves as a QorreUsageError, so a caller gets either
    // complete options or an exception.
    kOnRender = 1u << 0,
    kOnRect = 1u << 1,
    kOnInfo = 1u << 2,
    kOnExport = 1u << 3,
    kOnApplication = 1u << 4,
    kOnCommands = kOnRender | kOnRect | kOnInfo | kOnExport
};

// The library caps the cache budget at 2 GiB less a byte; larger asks (the application's 2048)
// are passed on for it to cap.
const long kMaxCacheMiB = 1L << 20;

// Reads the whole text as one number within low and high, both included. Base 0 lets strtol take
// hexadecimal and octal too: "0x10" is 16 and "010" is 8.
long parseInteger(const std::string& option, const char* text, long low, long high)
{
    // strtol sets errno on overflow but doesn't clear it on success, so an older ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    // An empty text needs its own test, since end then points at the terminator as after a full
    // read.
    if (!*text || *end || errno == ERANGE || value < low || value > high)
        throw QorreUsageError(option + " needs a whole number from " + std::to_string(low) +
                              " to " + std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

void parseRect(const std::string& option, const char* text, QorreOptions& o)
{
    // %n notes where the fourth number ended, and %c matches only if something follows it.
    // "0,0,10,20" gives 4 with n = 9, the end of the text; "0,0,10,20x" gives 5 and is refused.
    // With fewer than four numbers the count fails first, so n is not used.
    int n = 0;
    char tail = 0;
    if (std::sscanf(text, "%d,%d,%d,%d%n%c", &o.rect[0], &o.rect[1], &o.rect[2], &o.rect[3], &n,
                    &tail) != 4 ||
        text[n] != 0)
        throw QorreUsageError(option + " needs L,T,R,B, not \"" + text + "\"");
    // -1 in right or bottom reaches the page's edge; -1 in left or top means 0.
    const int left = o.rect[0] == -1 ? 0 : o.rect[0];
    const int top = o.rect[1] == -1 ? 0 : o.rect[1];
    // The -1 values are replaced only for this test and stay in o.rect as given. "10,0,10,5" is
    // refused because 10 <= 10, while "10,0,-1,5" passes.
    if ((o.rect[2] != -1 && o.rect[2] <= left) || (o.rect[3] != -1 && o.rect[3] <= top))
        throw QorreUsageError(option + " is empty: \"" + text + "\" needs R > L and B > T");
    o.hasRect = true;
}

void parsePreviews(const std::string& option, const char* text, QorreOptions& o)
{
    // The range check words the error for values such as 64 or 4096; one inside the range, such as
    // 300, falls to the list below.
    const long side = parseInteger(option, text, 128, 1024);
    if (side != 128 && side != 256 && side != 512 && side != 1024)
        throw QorreUsageError(option + " takes 128, 256, 512 or 1024");
    o.previews = int(side);
}

// One option: its exact spelling, whether the next argument is its value, the forms that take it,
// and the function that stores it. apply is a plain function pointer, so the lambdas in the table
// can't capture anything.
struct OptionRow
{
    const char* name;
    bool takesValue;
    unsigned forms;
    void (*apply)(const std::string& option, const char* value, QorreOptions& o);
};

// Options that store a single value overwrite it when repeated, so the last one counts. Rows with
// takesValue false get a null value and must not read it.
const OptionRow kOptions[] = {
    {"-o", true, kOnRender | kOnRect | kOnExport,
     [](const std::string&, const char* v, QorreOptions& o) { o.target = v; }},
    {"--page", true, kOnRender | kOnRect | kOnInfo,
     [](const std::string& n, const char* v, QorreOptions& o) {
         // The upper limit keeps the cast to int exact, and negative pages are refused, which
         // leaves values below 0 free to mean that no page was given.
         o.page = int(parseInteger(n, v, 0, 1 << 30));
     }},
    {"--ticket", true, kOnCommands,
     [](const std::string& n, const char* v, QorreOptions& o) {
         if (o.tickets.size() == 2)
             throw QorreUsageError(n + " is given at most twice");
         o.tickets.emplace_back(v);
     }},
    {"--flags", true, kOnRender,
     [](const std::string& n, const char* v, QorreOptions& o) {
         o.flags = (unsigned long)parseInteger(n, v, 0, 0x7fffffffL);
     }},
    {"--rect", true, kOnRect, parseRect},
    {"--image", true, kOnInfo,
     [](const std::string&, const char* v, QorreOptions& o) { o.image = v; }},
    {"--name", true, kOnExport,
     [](const std::string&, const char* v, QorreOptions& o) { o.name = v; }},
    {"--xjb", false, kOnExport,
     [](const std::string&, const char*, QorreOptions& o) { o.xjb = true; }},
    {"--previews", true, kOnExport, parsePreviews},
    {"--info", false, kOnExport,
     [](const std::string&, const char*, QorreOptions& o) { o.info = true; }},
    {"--cache", true, kOnCommands,
     [](const std::string& n, const char* v, QorreOptions& o) {
         o.cacheMiB = int(parseInteger(n, v, 1, kMaxCacheMiB));
     }},
    {"--threads", true, kOnCommands,
     [](const std::string& n, const char* v, QorreOptions& o) {
         o.threads = int(parseInteger(n, v, 1, 1024));
     }},
    {"--quiet", false, kOnCommands | kOnApplication,
     [](const std::string&, const char*, QorreOptions& o) { o.quiet = true; }},
    // The application's form.
    {"-mem", true, kOnApplication,
     [](const std::string& n, const char* v, QorreOptions& o) {
         o.cacheMiB = int(parseInteger(n, v, 1, kMaxCacheMiB));
     }},
    {"-cpu", true, kOnApplication,
     [](const std::string& n, const char* v, QorreOptions& o) {
         o.threads = int(parseInteger(n, v, 1, 1024));
     }},
    {"-out", true, kOnApplication,
     [](const std::string& n, const char* v, QorreOptions& o) {
         // The command itself records which of the two options came before, so mixing them fails
         // in either order, while repeating the same one just replaces the target.
         if (o.command == QorreCommand::kExport)
             throw QorreUsageError("-out and -exportjob exclude each other");
         o.command = QorreCommand::kRender;
         o.target = v;
     }},
    {"-exportjob", true, kOnApplication,
     [](const std::string& n, const char* v, QorreOptions& o) {
         if (o.command == QorreCommand::kRender)
             throw QorreUsageError("-out and -exportjob exclude each other");
         o.command = QorreCommand::kExport;
         o.target = v;
     }},
    {"-dontoverwrite", false, kOnApplication,
     [](const std::string&, const char*, QorreOptions& o) { o.dontOverwrite = true; }},
    {"-profilelist", true, kOnApplication,
     [](const std::string&, const char* v, QorreOptions& o) { o.profileList = v; }},
};

// Ties each command word to its command and to the form bit that its options are checked against.
const struct
{
    const char* name;
    QorreCommand command;
    unsigned form;
} kCommands[] = {
    {"render", QorreCommand::kRender, kOnRender},
    {"rect", QorreCommand::kRect, kOnRect},
    {"info", QorreCommand::kInfo, kOnInfo},
    {"export", QorreCommand::kExport, kOnExport},
};

// The match is exact, without abbreviations or "--name=value". Null means no such option.
const OptionRow* findOption(const char* name)
{
    for (const OptionRow& row : kOptions)
        if (std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

// Options and the one positional argument (the job) of a form, from argv[first].
void parseArguments(int argc, const char* const* argv, int first, unsigned form, QorreOptions& o)
{
    for (int i = first; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" is a job, not an option. An empty argument also lands here, but leaves o.job
        // empty and so still counts as no job.
        if (arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            if (!o.job.empty())
                throw QorreUsageError(std::string("unexpected argument \"") + arg + "\"");
            o.job = arg;
            continue;
        }
        const OptionRow* row = findOption(arg);
        // An option of another form is reported like a misspelt one: "render --rect" ends here.
        if (!row || !(row->forms & form))
            throw QorreUsageError(std::string("unknown option ") + arg);
        const char* value = nullptr;
        if (row->takesValue) {
            if (i + 1 >= argc)
                throw QorreUsageError(std::string(arg) + " needs a value");
            // The next argument is taken whatever it looks like. That lets "--rect -1,-1,-1,50"
            // work, but also makes "-o --quiet" name a target "--quiet".
            value = argv[++i];
        }
        row->apply(arg, value, o);
    }
}

void requireJob(const QorreOptions& o)
{
    if (o.job.empty())
        throw QorreUsageError("no job given");
}

// The option name serves only the message. An empty value counts as missing.
void requireTarget(const QorreOptions& o, const char* option)
{
    if (o.target.empty())
        throw QorreUsageError(std::string(option) + " is required");
}

// What each form needs once its options are read.
void checkComplete(const QorreOptions& o)
{
    // The command is still kHelp if neither -out nor -exportjob was read, which is how their
    // absence shows.
    if (o.applicationForm) {
        requireJob(o);
        if (o.command != QorreCommand::kRender && o.command != QorreCommand::kExport)
            throw QorreUsageError("the application's form needs -out or -exportjob");
        return;
    }
    switch (o.command) {
    case QorreCommand::kRender:
        requireJob(o);
        requireTarget(o, "-o");
        break;
    case QorreCommand::kRect:
        requireJob(o);
        requireTarget(o, "-o");
        if (!o.hasRect)
            throw QorreUsageError("--rect is required");
        if (o.page < 0)
            throw QorreUsageError("--page is required");
        break;
    case QorreCommand::kInfo:
        // Equal means both are given or neither is; exactly one of the two must be there.
        if (o.image.empty() == o.job.empty())
            throw QorreUsageError("info takes a job or --image FILE");
        if (!o.image.empty() && (o.page >= 0 || !o.tickets.empty()))
            throw QorreUsageError("--image takes no --page or --ticket");
        break;
    case QorreCommand::kExport:
        requireJob(o);
        requireTarget(o, "-o");
        if (o.name.empty())
            throw QorreUsageError("--name is required");
        break;
    default:
        break;
    }
}

} // namespace

// Throws QorreUsageError for any line it can't accept. Help and version count only as the first
// argument, and whatever follows them is ignored.
QorreOptions parseCommandLine(int argc, const char* const* argv)
{
    QorreOptions o;
    if (argc < 2)
        throw QorreUsageError("no command given");
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        o.command = QorreCommand::kHelp;
        return o;
    }
    if (first == "--version") {
        o.command = QorreCommand::kVersion;
        return o;
    }
    // Command words win over job names: a job file called "render" has to be given as "./render".
    for (const auto& c : kCommands)
        if (first == c.name) {
            o.command = c.command;
            parseArguments(argc, argv, 2, c.form, o);
            checkComplete(o);
            return o;
        }
    // The form the measurement application writes: the job first, then single-dash options.
    if (first[0] == '-' && first != "-")
        throw QorreUsageError("unknown option " + first);
    o.applicationForm = true;
    // A placeholder until -out or -exportjob sets the real command; checkComplete refuses it if it
    // remains.
    o.command = QorreCommand::kHelp;
    // Starts at 1 because the first argument is itself the job here, not a command word.
    parseArguments(argc, argv, 1, kOnApplication, o);
    checkComplete(o);
    return o;
}

// A string literal, so the caller must not free it. Print it as plain text: used as a printf
// format, "%%BoundingBox" would lose a percent sign. The options and preview sizes are repeated
// here by hand and have to follow changes to the table.
const char* usageText()
{
    return "usage: qorre render JOB -o TARGET [--page N] [--ticket T]... [--flags N]\n"
           "       qorre rect JOB --page N --rect L,T,R,B -o FILE [--ticket T]...\n"
           "       qorre info JOB [--page N] [--ticket T]...\n"
           "       qorre info --image FILE\n"
           "       qorre export JOB -o FOLDER --name N [--xjb] [--previews 256] [--info]\n"
           "       qorre JOB -mem M -cpu N -out FILE [-dontoverwrite] [-profilelist F]\n"
           "       qorre JOB -mem M -cpu N -exportjob FILE.xjb [-dontoverwrite] [-profilelist F]\n"
           "       qorre --help | --version\n"
           "\n"
           "JOB is a job file, an .xjb archive, or - for job XML on standard input.\n"
           "Pages count from 0; render writes every page unless --page is given.\n"
           "TARGET may carry writer options after the file name: out.tif:lzw:tile,256x256\n"
           "A relative TARGET, FOLDER or FILE is taken from the current folder.\n"
           "TARGET ends in .tif, .tiff, .jpg, .jpeg, .png, .psd, .psb, .ppm, .v or .vips,\n"
           "or in none (then .tif is written).\n"
           "--flags are the page writer's flags (0x2000000: never replace, take a free name).\n"
           "rect writes raw samples and prints \"width height bands bytes-per-sample\".\n"
           "export --previews takes 128, 256, 512 or 1024; --info adds the information files.\n"
           "info --image takes a PostScript or EPS page's size from its %%BoundingBox comment;\n"
           "a file without one is converted first, which can take a while.\n"
           "\n"
           "Common options: --cache MiB, --threads N, --quiet (no progress).\n"
           "Exit status: 0 done, 1 job, render, read or export failure, 2 usage error,\n"
           "3 the library would not start, 129 hung up, 130 interrupted, 141 standard output\n"
           "closed by its reader; a signal the run inherits as ignored (nohup) stays ignored.\n";
}
