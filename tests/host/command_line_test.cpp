// The onefile program itself: bad input, usage errors, and whole packs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "packer/attached_writer.h"
#include "packer/build_strings.h"
#include "packer/cache_template.h"
#include "packer/pe_image.h"
#include "packer_test_support.h"
#include "format/format.h"

namespace {

// Runs the built packer as a process of its own and compares its exit status and the exact text it
// prints: 2 with a usage text for unusable arguments, 1 with one error line for a step that fails,
// 0 for success. Most tests walk a table whose rows hold arguments, expected text and often a
// function that builds the application. Tests that touch files work in a scratch directory, mostly
// a new one for each row, so that rows cannot affect one another. Successful packs are read back
// through list and extract or by parsing the executable's headers. The small helpers at the top
// build the applications from generated PE images.
struct bad_input_case {
    const char* what;
    // Called before app exists, so a row may leave it missing, make it a plain file or fill it as
    // a folder. Files that must lie beside the application are reached through app.parent_path().
    std::function<void(const fs::path& app)> make;
    // These follow the test's own -o, so a row that gives -o again counts on the later one taking
    // effect.
    std::vector<std::string> extra_arguments;  // after pack APP_DIR -o OUT.exe; see scratch_prefix
    // Joined to the scratch directory without being normalised, since the message repeats the path
    // as it was given: "app/sub/../../m.dll" must appear with its dots, and "app/sub/" with its
    // last slash.
    std::string file;                          // relative to the application directory's parent
    std::string reason;
    // Run as an unprivileged user when the tests run as root, for whom no
    // file is unreadable.
    bool unprivileged = false;
};

// Starts an extra argument that names a file below the scratch directory.
const std::string scratch_prefix = "{scratch}/";

// Writes the smallest application that packs without --main: m.dll is then the one top-level DLL
// that exports run_code. A caller that adds a second such DLL at the top makes the choice
// ambiguous.
void good_main(const fs::path& app) {
    write_file(app / "m.dll", main_module_image());
}

// An application with a good main module and one more file.
std::function<void(const fs::path&)> with_file(const std::string& name, const std::string& bytes = "x") {
    // The name and bytes are captured by value because the returned function runs long after
    // with_file has returned; references would dangle by then. The name may contain folders, as in
    // "sub/con.txt".
    return [name, bytes](const fs::path& app) {
        good_main(app);
        write_file(app / name, bytes);
    };
}

// Lets any user read the tree, whatever the umask, and then takes every
// permission away from one file or directory in it.
void lock_away(const fs::path& app, const fs::path& locked) {
    const fs::perms readable = fs::perms::others_read | fs::perms::group_read;
    const fs::perms enterable = fs::perms::others_exec | fs::perms::group_exec;
    // The walk below visits what lies inside app but not app itself, so the top folder gets its
    // permissions here. Without them another user could not even enter it, and the error would
    // name the wrong path.
    fs::permissions(app, readable | enterable, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        // A folder needs the execute permission to be entered as well as the read permission to be
        // listed; a file needs only the read permission.
        fs::permissions(entry.path(), entry.is_directory() ? readable | enterable : readable, fs::perm_options::add);
    }
    // Must come last: the loop above would otherwise give permissions back to the locked entry.
    fs::permissions(locked, fs::perms::none);
}

// An application with a good main module, and a splash image beside it.
std::function<void(const fs::path&)> with_splash(const std::string& bytes) {
    // The image goes beside the application rather than into it, so it is not one of the files to
    // carry and the rows can name it as {scratch}/splash.png.
    return [bytes](const fs::path& app) {
        good_main(app);
        write_file(app.parent_path() / "splash.png", bytes);
    };
}

// The target is stored in the link as given, so a relative one counts from the link's own folder.
// For the link app/sub/up, "../../outside.txt" leads out of sub and app to outside.txt in the
// scratch directory.
std::function<void(const fs::path&)> with_link(const std::string& name, const std::string& target) {
    return [name, target](const fs::path& app) {
        good_main(app);
        // Making a link does not make the folders above it, which names such as "sub/deeper/back"
        // need.
        fs::create_directories((app / name).parent_path());
        fs::create_symlink(target, app / name);
    };
}

// Puts the given bytes in m.dll's place without adding a good main module, so that nothing else
// can be chosen instead.
std::function<void(const fs::path&)> with_main(const std::string& image) {
    return [image](const fs::path& app) { write_file(app / "m.dll", image); };
}

// For rows where the file's name matters: without --product the product is the main module's name
// without its ending, so "m .dll" gives "m " with a trailing blank.
std::function<void(const fs::path&)> with_main_named(const std::string& name) {
    return [name](const fs::path& app) { write_file(app / name, main_module_image()); };
}

// The line that a pack that wrote exe ends with.
std::string summary_line(const fs::path& exe, const std::string& main, const std::string& carried,
                         const std::string& mode = "unpacked for each run") {
    // Reads the size of the executable at the time of the call, so exe must exist by then;
    // file_size throws for a missing file. The carried part comes ready made, such as "3 files of
    // 5000 bytes", with the singular or plural chosen by the caller.
    return "onefile: wrote " + exe.string() + " (" + std::to_string(fs::file_size(exe)) + " bytes): main module " +
           main + ", " + carried + ", " + mode + "\n";
}

// Spreads the length over four folders of 250 characters and a file of 20, because the usual limit
// of 255 bytes for a single name would stop one long name before the packer saw it. The total is
// one more than the 1023 code units an entry may have.
std::string long_name_path() {
    std::string path;
    for (int level = 0; level < 4; ++level) {
        path += std::string(250, 'd') + "/";
    }
    return path + std::string(20, 'f');  // 4 * 251 + 20 = 1024 code units
}

// Builds one row for each kind of refusal: first the application directory and the main module,
// then files that cannot be read, names and links, and last the output, icon, cache, manifest and
// splash image. A row's reason is the end of the error line, after the path and a colon. The rows
// do not depend on their order, since the test gives each its own scratch directory.
std::vector<bad_input_case> bad_input_cases() {
    const std::string reserved = "reserved device name";
    const std::string kept = "this name is kept for the cache record of --cache";
    // Follows a refusal of the default cache folder or of a --target-dir whose variables were
    // filled in late. Those rows expect the output as the file the error is about, not a file of
    // the application.
    const std::string other_texts = "; give other texts with --product and --version, or another folder with "
                                    "--target-dir";
    const std::string outside = "symbolic link points outside the application directory";
    // Shared by three rows, which reach the same advice on different ways: with --main, without
    // it, and with a usable program lying beside the DLL.
    const std::string mangled_hint =
        "main module exports run_code only under the C++ name _Z8run_codeiPPwPKw; declare run_code extern \"C\"";
    return {
        {"application directory missing", [](const fs::path&) {}, {}, "app",
         "application directory missing: No such file or directory"},
        {"application directory is a file", [](const fs::path& app) { write_file(app, "x"); }, {}, "app",
         "application directory is not a directory"},
        {"named main module missing", with_file("other.dll", main_module_image()), {"--main", "main.dll"},
         "app/main.dll", "main module missing"},
        {"main module missing in a subfolder", with_file("sub/m.dll", main_module_image()),
         {"--main", "sub/n.dll"}, "app/sub/n.dll", "main module missing"},
        {"main module named outside", with_file("sub/m.dll", main_module_image()), {"--main", "sub/../../m.dll"},
         "app/sub/../../m.dll", "main module must be named by its path inside the application directory"},
        {"main module named by a folder", with_file("sub/m.dll", main_module_image()), {"--main", "sub/"},
         "app/sub/", "main module must be named by its path inside the application directory"},
        {"main module named by a folder without slash", with_file("sub/m.dll", main_module_image()),
         {"--main", "sub"}, "app/sub", "main module missing"},
        {"no top-level DLL", [](const fs::path& app) { write_file(app / "sub" / "m.dll", main_module_image()); },
         {}, "app", "main module missing: no top-level .dll"},
        {"no DLL exports run_code",
         [](const fs::path& app) {
             // Neither DLL meets both conditions: a.dll is built for x86-64 (0x8664) but exports
             // something else, and b.dll exports run_code but is a 32-bit image (0x14C). The
             // message must therefore list both as looked at and rejected.
             write_file(app / "a.dll", make_pe_image({0x8664, true, true, {"other"}}));
             write_file(app / "b.dll", make_pe_image({0x14C, false, true, {"run_code"}}));
         },
         {}, "app", "main module missing: no top-level .dll exports run_code as a 64-bit DLL (a.dll, b.dll)"},
        {"several DLLs export run_code",
         [](const fs::path& app) {
             // Written in the order b, a, while the message expects a, b, so the list has to be
             // sorted rather than follow the order in which the files were made.
             write_file(app / "b.dll", main_module_image());
             write_file(app / "a.dll", main_module_image());
         },
         {}, "app", "several top-level DLLs export run_code (a.dll, b.dll); name one with --main"},
        {"main module no PE image", with_main("MZ"), {"--main", "m.dll"}, "app/m.dll",
         "main module is not a PE image"},
        {"32-bit main module", with_main(make_pe_image({0x14C, false, true, {"run_code"}})), {"--main", "m.dll"},
         "app/m.dll", "main module is not a 64-bit DLL: its machine is not x86-64"},
        {"main module a 32-bit program", with_main(make_pe_image({0x14C, false, false, {}})), {"--main", "m.dll"},
         "app/m.dll", "main module is not a 64-bit program: its machine is not x86-64"},
        {"named program no PE image", [](const fs::path& app) { write_file(app / "tool.exe", "hello"); },
         {"--main", "tool.exe"}, "app/tool.exe", "main module is not a PE image"},
        {"several programs and no DLL exporting run_code",
         [](const fs::path& app) {
             // Two usable programs leave the choice open, and c.dll does not settle it because it
             // lacks run_code. As with the DLLs above, the programs are written in reverse of the
             // order the message lists them in.
             write_file(app / "b.exe", program_image(3));
             write_file(app / "a.exe", program_image());
             write_file(app / "c.dll", make_pe_image({0x8664, true, true, {"other"}}));
         },
         {}, "app",
         "no top-level DLL exports run_code, and several top-level .exe files are 64-bit programs (a.exe, b.exe); "
         "name the main module with --main"},
        {"only a 32-bit program",
         [](const fs::path& app) { write_file(app / "a.exe", make_pe_image({0x14C, false, false, {}})); }, {}, "app",
         "main module missing: no top-level .dll, and no top-level .exe is a 64-bit program (a.exe)"},
        {"neither DLL nor program",
         [](const fs::path& app) {
             // Both kinds are present and both fail, so the message has to account for each: the
             // DLL for its missing export, the .exe because its two bytes are no 64-bit program.
             write_file(app / "a.dll", make_pe_image({0x8664, true, true, {"other"}}));
             write_file(app / "x.exe", "MZ");
         },
         {}, "app",
         "main module missing: no top-level .dll exports run_code as a 64-bit DLL (a.dll), and no top-level .exe is a "
         "64-bit program (x.exe)"},
        // The DLL meant as the main module rather than a helper program.
        {"a DLL with a C++ run_code beside a program",
         [](const fs::path& app) {
             write_file(app / "m.dll", make_pe_image({0x8664, true, true, {"_Z8run_codeiPPwPKw"}}));
             // On its own this program would be taken as the main module without a question.
             // Beside a DLL whose run_code has a C++ name the pack must stop, or it would carry a
             // helper as the program to start.
             write_file(app / "updater.exe", program_image());
         },
         {}, "app/m.dll", mangled_hint},
        {"main module without run_code", with_main(make_pe_image({0x8664, true, true, {"start"}})),
         {"--main", "m.dll"}, "app/m.dll", "main module does not export run_code"},
        // A library of the application named by mistake.
        {"named DLL without run_code beside DLLs with it",
         [](const fs::path& app) {
             // Named with --main, so the error is about this file even though other DLLs would do;
             // the message then helps by listing those.
             write_file(app / "lua54.dll", make_pe_image({0x8664, true, true, {"lua_call"}}));
             write_file(app / "b.dll", main_module_image());
             write_file(app / "a.dll", main_module_image());
             // Exports run_code too, yet is absent from the expected message: only the DLLs at the
             // top of the application are suggested.
             write_file(app / "sub" / "c.dll", main_module_image());
         },
         {"--main", "lua54.dll"}, "app/lua54.dll", "main module does not export run_code; run_code is exported by "
                                                   "a.dll, b.dll"},
        {"named main module with a C++ run_code",
         with_main(make_pe_image({0x8664, true, true, {"_Z8run_codeiPPwPKw"}})), {"--main", "m.dll"}, "app/m.dll",
         mangled_hint},
        {"only DLL has a C++ run_code",
         [](const fs::path& app) {
             // A DLL without any form of run_code must not hide the near miss in m.dll; the error
             // names m.dll and not the whole application directory.
             write_file(app / "a.dll", make_pe_image({0x8664, true, true, {"other"}}));
             write_file(app / "m.dll", make_pe_image({0x8664, true, true, {"_Z8run_codeiPPwPKw"}}));
         },
         {}, "app/m.dll", mangled_hint},
        {"unreadable file",
         [](const fs::path& app) {
             good_main(app);
             write_file(app / "sub" / "secret.bin", "x");
             // Comes after the files are written, because it sets the permissions of what is
             // already there. The error must name this one file in the subfolder.
             lock_away(app, app / "sub" / "secret.bin");
         },
         {}, "app/sub/secret.bin", "cannot read: Permission denied", true},
        {"unreadable directory",
         [](const fs::path& app) {
             good_main(app);
             // Needed so that the folder exists; the error is still about the folder, since its
             // list of names cannot be read and f.txt is never reached.
             write_file(app / "locked" / "f.txt", "x");
             lock_away(app, app / "locked");
         },
         {}, "app/locked", "cannot read directory: Permission denied", true},
        {"CON", with_file("CON"), {}, "app/CON", reserved},
        {"con.txt", with_file("sub/con.txt"), {}, "app/sub/con.txt", reserved},
        {"Aux.tar.gz", with_file("Aux.tar.gz"), {}, "app/Aux.tar.gz", reserved},
        {"nul", with_file("nul"), {}, "app/nul", reserved},
        {"PRN directory", with_file("PRN/f.txt"), {}, "app/PRN", reserved},
        {"COM1.log", with_file("COM1.log"), {}, "app/COM1.log", reserved},
        {"lpt9", with_file("lpt9"), {}, "app/lpt9", reserved},
        {"CONIN$", with_file("CONIN$"), {}, "app/CONIN$", reserved},
        {"conout$.txt", with_file("sub/conout$.txt"), {}, "app/sub/conout$.txt", reserved},
        {"<", with_file("a<b"), {}, "app/a<b", "character < not allowed in a Windows name"},
        {">", with_file("a>b"), {}, "app/a>b", "character > not allowed in a Windows name"},
        {":", with_file("a:b"), {}, "app/a:b", "character : not allowed in a Windows name"},
        {"\"", with_file("a\"b"), {}, "app/a\"b", "character \" not allowed in a Windows name"},
        {"\\", with_file("a\\b"), {}, "app/a\\b", "character \\ not allowed in a Windows name"},
        {"|", with_file("a|b"), {}, "app/a|b", "character | not allowed in a Windows name"},
        {"?", with_file("a?b"), {}, "app/a?b", "character ? not allowed in a Windows name"},
        {"*", with_file("a*b"), {}, "app/a*b", "character * not allowed in a Windows name"},
        {"control character", with_file("a\x1b" "b"), {}, "app/a\x1b" "b", "control character in name"},
        {"forbidden character in a directory", with_file("d:ir/f.txt"), {}, "app/d:ir",
         "character : not allowed in a Windows name"},
        {"trailing dot", with_file("name."), {}, "app/name.", "name ends in a dot or blank"},
        {"trailing blank", with_file("name "), {}, "app/name ", "name ends in a dot or blank"},
        {"directory with trailing dot", with_file("dir./f"), {}, "app/dir.", "name ends in a dot or blank"},
        {"not UTF-8", with_file("\xFF.txt"), {}, "app/\xFF.txt", "name is not valid UTF-8"},
        {"names differ in ASCII case",
         [](const fs::path& app) {
             good_main(app);
             write_file(app / "sub" / "Readme.txt", "a");
             // Both files can exist only where the file system tells letter cases apart, while
             // Windows would see one name. The message lists README.TXT first, the order of the
             // bytes and not the order of writing: E comes before e.
             write_file(app / "sub" / "README.TXT", "b");
         },
         {}, "app/sub", "names differ only in letter case: README.TXT and Readme.txt"},
        {"names differ in Latin-1 case",
         [](const fs::path& app) {
             good_main(app);
             // The two names differ in one letter outside ASCII, é (C3 A9) and É (C3 89), so
             // folding A to Z alone would miss the clash. The capital form is listed first, here
             // as in the row above.
             write_file(app / "caf\xC3\xA9", "a");
             write_file(app / "CAF\xC3\x89", "b");
         },
         {}, "app", "names differ only in letter case: CAF\xC3\x89 and caf\xC3\xA9"},
        {"file and directory differ in case",
         [](const fs::path& app) {
             good_main(app);
             write_file(app / "data", "a");
             // One name is a file and the other a folder, known only from the path of a file
             // inside it. The clash must be found between the two kinds as well, since Windows
             // keeps both in one set of names.
             write_file(app / "Data" / "f", "b");
         },
         {}, "app", "names differ only in letter case: Data and data"},
        {"main module differs in case from another file", with_file("M.DLL"), {}, "app",
         "names differ only in letter case: M.DLL and m.dll"},
        {"name of 1024 code units", with_file(long_name_path()), {}, "app/" + long_name_path(),
         "entry name longer than 1023 UTF-16 code units"},
        {"link to a file outside", with_link("hosts", "/etc/hostname"), {}, "app/hosts", outside},
        {"relative link leaving", with_link("sub/up", "../../outside.txt"), {}, "app/sub/up", outside},
        {"link to a directory outside", with_link("parent", ".."), {}, "app/parent", outside},
        {"link to itself", with_link("loop", "loop"), {}, "app/loop",
         "symbolic link cannot be resolved: Too many levels of symbolic links"},
        {"dangling link", with_link("dangling", "missing"), {}, "app/dangling",
         "symbolic link cannot be resolved: No such file or directory"},
        {"link back to an enclosing directory", with_link("sub/deeper/back", "../.."), {}, "app/sub/deeper/back",
         "symbolic link loop"},
        {"FIFO",
         [](const fs::path& app) {
             good_main(app);
             // The assertion only leaves this function when it fails; the test goes on with the
             // row, so a failed mkfifo shows up as further failures. Opening the pipe to read
             // would block for want of a writer, hence the packer has to look at the type of the
             // entry first.
             ASSERT_EQ(mkfifo((app / "pipe").c_str(), 0644), 0);
         },
         {}, "app/pipe", "neither a regular file nor a directory"},
        {"output directory missing", good_main, {"-o", scratch_prefix + "missing/app.exe"}, "missing/app.exe",
         "output directory missing"},
        {"icon missing", good_main, {"--icon", scratch_prefix + "none.ico"}, "none.ico", "cannot read: No such file or directory"},
        {"icon not an icon", with_file("icon.ico", "\x89PNG"), {"--icon", scratch_prefix + "app/icon.ico"}, "app/icon.ico",
         "not an .ico file (no icon directory at its start)"},
        // Shorter than the signature, and equal to it as far as it goes.
        {"icon of three bytes", with_file("icon.ico", std::string("\0\0\1", 3)),
         {"--icon", scratch_prefix + "app/icon.ico"}, "app/icon.ico", "not an .ico file (no icon directory at its start)"},
        {"icon is a directory", with_file("icon.ico/f"), {"--icon", scratch_prefix + "app/icon.ico"}, "app/icon.ico",
         "cannot read: Is a directory"},
        {"output inside the application directory", good_main, {"-o", scratch_prefix + "app/m.dll"}, "app/m.dll",
         "output lies inside the application directory"},
        {"output below a subfolder of it", with_file("sub/f.txt"), {"-o", scratch_prefix + "app/sub/new.exe"},
         "app/sub/new.exe", "output lies inside the application directory"},
        {"output through a link to it",
         [](const fs::path& app) {
             good_main(app);
             // The link's target is relative to the scratch directory that holds it, so
             // alias/m.dll is app/m.dll by another path. Comparing the paths as text would not
             // show that the output lies inside the application.
             fs::create_directory_symlink("app", app.parent_path() / "alias");
         },
         {"-o", scratch_prefix + "alias/m.dll"}, "alias/m.dll", "output lies inside the application directory"},
        {"output a link into it",
         [](const fs::path& app) {
             good_main(app);
             // Here the folder of the output is harmless and the output file itself is the link.
             // Writing through it would replace the application's own main module.
             fs::create_symlink(app / "m.dll", app.parent_path() / "app.exe");
         },
         {"-o", scratch_prefix + "app.exe"}, "app.exe", "output lies inside the application directory"},
        {"output the icon",
         [](const fs::path& app) {
             good_main(app);
             // The explicit length keeps the zero bytes; without it the string would end before
             // its first character. Icon and output are the same path here, and writing the output
             // would destroy the icon.
             write_file(app.parent_path() / "icon.ico", std::string("\0\0\1\0", 4));
         },
         {"--icon", scratch_prefix + "icon.ico", "-o", scratch_prefix + "icon.ico"}, "icon.ico",
         "output is the icon file"},
        {"cache record's name", with_file(".onefile-complete"), {"--cache"}, "app/.onefile-complete", kept},
        {"cache record's name for a folder in another case", with_file(".OneFile-Complete/f.txt"), {"--cache"},
         "app/.OneFile-Complete", kept},
        {"default cache folder with a bad product", good_main, {"--cache", "--product", "app."}, "out/app.exe",
         std::string("the cache folder ") + default_cache_template +
             " has the folder name \"app.\" (written \"{PRODUCT}\"): name ends in a dot or blank" + other_texts},
        // The product is known only once the main module is found.
        {"cache folder with the main module's bad name", with_main_named("m .dll"),
         {"--cache", "--target-dir", "C:\\{PRODUCT}\\x"}, "out/app.exe",
         "the cache folder C:\\{PRODUCT}\\x has the folder name \"m \" (written \"{PRODUCT}\"): name ends in a dot "
         "or blank" + other_texts},
        {"manifest missing", good_main, {"--manifest", scratch_prefix + "none.manifest"}, "none.manifest",
         "cannot read: No such file or directory"},
        {"manifest of another root", with_file("app.manifest", "<?xml version=\"1.0\"?><html/>"),
         {"--manifest", scratch_prefix + "app/app.manifest"}, "app/app.manifest",
         "is not an application manifest: its root element is not assembly"},
        {"output the manifest",
         [](const fs::path& app) {
             good_main(app);
             // A small but acceptable manifest: its root element is assembly, unlike the html root
             // in the row above, so what is refused is the choice of the output.
             write_file(app.parent_path() / "app.manifest", "<assembly/>");
         },
         {"--manifest", scratch_prefix + "app.manifest", "-o", scratch_prefix + "app.manifest"}, "app.manifest",
         "output is the manifest file"},
        {"splash missing", good_main, {"--splash", scratch_prefix + "none.png"}, "none.png",
         "cannot read: No such file or directory"},
        {"splash not an image", with_splash("\x89PNG"), {"--splash", scratch_prefix + "splash.png"}, "splash.png",
         "not a PNG or BMP image that can be decoded"},
        {"splash too wide", with_splash(png_image(1025, 1, std::vector<unsigned char>(4 * 1025, 9))),
         {"--splash", scratch_prefix + "splash.png"}, "splash.png",
         "is 1025x1 pixels; a splash image is at most 1024 each way"},
        {"output the splash image", with_splash(png_image(1, 1, {1, 2, 3, 4})),
         {"--splash", scratch_prefix + "splash.png", "-o", scratch_prefix + "splash.png"}, "splash.png",
         "output is the splash image"},
        {"output the icon by another name",
         [](const fs::path& app) {
             good_main(app);
             write_file(app.parent_path() / "icon.ico", std::string("\0\0\1\0", 4));
             // A hard link is a second name for the same file and not a link that can be resolved,
             // so comparing resolved paths would find two different files. The check has to ask
             // whether both names lead to the same file.
             fs::create_hard_link(app.parent_path() / "icon.ico", app.parent_path() / "same.ico");
         },
         {"--icon", scratch_prefix + "icon.ico", "-o", scratch_prefix + "same.ico"}, "same.ico",
         "output is the icon file"},
    };
}

// For each row this builds the application, runs one pack and compares the entire standard error
// with one expected line, so an extra warning or a second error would fail too. Status 1 sets
// these refusals apart from usage errors, which end with 2.
TEST(onefile_pack, refuses_bad_input_with_one_line_and_no_output) {
    for (const bad_input_case& c : bad_input_cases()) {
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        const fs::path out = scratch.path() / "out";
        // Made in advance and left empty, so that the check at the end shows whether a refused
        // pack left its output or a temporary file behind.
        fs::create_directory(out);
        // Gives the row whose link leads out of the application something to find. Without this
        // file the link would be dangling and refused for that reason instead.
        write_file(scratch.path() / "outside.txt", "outside");
        c.make(app);
        std::vector<std::string> arguments = {"pack", app.string(), "-o", (out / "app.exe").string()};
        for (const std::string& argument : c.extra_arguments) {
            // rfind with position 0 can match only at the start, so this asks whether the argument
            // begins with the prefix. "{scratch}/app/icon.ico" then becomes the path of
            // app/icon.ico below the real scratch directory; options such as --icon pass
            // unchanged.
            const bool names_file = argument.rfind(scratch_prefix, 0) == 0;
            arguments.push_back(names_file ? (scratch.path() / argument.substr(scratch_prefix.size())).string()
                                           : argument);
        }
        // The flag matters for the two rows with locked entries: for root the files would be
        // readable and the pack would succeed.
        const command_result result = run_packer(arguments, c.unprivileged);
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.standard_error,
                  "onefile: error: " + (scratch.path() / c.file).string() + ": " + c.reason + "\n")
            << c.what;
        EXPECT_TRUE(fs::is_empty(out)) << c.what;
    }
}

// A pack runs no other program and writes nothing but its output: it works
// with nothing on the PATH and a temporary folder that does not exist.
TEST(onefile_pack, needs_no_tool_and_no_temporary_folder) {
    scratch_directory scratch;
    good_main(scratch.path() / "app");
    fs::create_directory(scratch.path() / "empty");
    run_options options;
    // The PATH leads to a real but empty folder, so a tool started by its bare name would not be
    // found. TMPDIR leads to a folder that does not exist, so a temporary file placed there would
    // fail.
    options.environment = {"PATH=" + (scratch.path() / "empty").string(),
                           "TMPDIR=" + (scratch.path() / "missing").string()};
    const fs::path exe = scratch.path() / "app.exe";
    const command_result packed =
        run_packer_with(options, {"pack", (scratch.path() / "app").string(), "-o", exe.string()});
    EXPECT_EQ(packed.status, 0);
    // The whole of standard error is the summary, so a complaint about the missing folder or a
    // missing tool would show here.
    EXPECT_EQ(packed.standard_error,
              summary_line(exe, "m.dll", "1 file of " + std::to_string(main_module_image().size()) + " bytes"));
    std::set<std::string> names;
    for (const auto& entry : tree_snapshot(scratch.path())) {
        names.insert(entry.first);
    }
    // The whole scratch tree after the pack, with folders marked by a final slash. The executable
    // is the one addition to what the test made; a leftover file anywhere in it, or a created
    // "missing" folder, would fail the comparison.
    EXPECT_EQ(names, (std::set<std::string>{"app/", "app/m.dll", "app.exe", "empty/"}));
}

struct failed_step_case {
    const char* what;
    // Runs after the application and the folder out are made but before the tree is recorded, so
    // the damage it does belongs to the state that must stay unchanged.
    std::function<void(const fs::path& scratch)> make;  // beyond the application and the output directory
    std::vector<std::string> environment;               // NAME=value
    // Set for the rows that damage a support file. They must work on a copy, since the build's own
    // files serve the other tests as well.
    bool copy_of_packer;                                // run bin/onefile below the scratch directory
    std::string error;  // after "onefile: error: "; "{scratch}" stands for the scratch directory
    // Where either of two checks may refuse first, depending on where the
    // stub's sections happen to end, the other one's line; empty otherwise.
    std::string or_error = {};
};

// A copy of the packer in bin/ and of the launcher stub and its companions
// in lib/onefile/ below scratch, as the packer looks for them.
void copy_packer(const fs::path& scratch) {
    fs::create_directories(scratch / "bin");
    fs::copy_file(ONEFILE_PROGRAM, scratch / "bin" / "onefile");
    // Must exist first: fs::copy makes the folder it copies to, but not the folders above it.
    fs::create_directories(scratch / "lib");
    // Finds the support files from the program's own path: for PREFIX/bin/onefile that is
    // PREFIX/lib/onefile. The copy keeps this layout, so the copied packer finds its files below
    // scratch and not those of the build.
    fs::copy(fs::path(ONEFILE_PROGRAM).parent_path().parent_path() / "lib" / "onefile", scratch / "lib" / "onefile");
}

// A copy of the packer whose support file name has been changed by change.
std::function<void(const fs::path&)> with_support_file(const char* name,
                                                       const std::function<void(const fs::path&)>& change) {
    // Holds copies of both arguments, since the row calls it later. The packer is copied first
    // because change works on the copied file, which must already exist.
    return [name, change](const fs::path& scratch) {
        copy_packer(scratch);
        change(scratch / "lib" / "onefile" / name);
    };
}

// Steps after the input checks: the launcher's files and the output. Each
// leaves one line, exit status 1 (not an abort) and everything as it was.
TEST(onefile_pack, reports_a_failed_step_with_one_line_and_no_output) {
    const auto removed = [](const fs::path& file) { fs::remove(file); };
    // Taking one byte from the end leaves the headers intact, so the stub still looks right except
    // that its last section now reaches past the end of the file.
    const auto cut_short = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); };
    const failed_step_case cases[] = {
        {"stub missing", with_support_file("launcher_stub.exe", removed), {}, true,
         "{scratch}/lib/onefile/launcher_stub.exe: cannot read: No such file or directory (is the launcher built?)"},
        {"stub cut short", with_support_file("launcher_stub.exe", cut_short), {}, true,
         "{scratch}/lib/onefile/launcher_stub.exe: not a launcher stub: its file does not end with its last section"},
        {"stub is a packed executable",
         [](const fs::path& scratch) {
             copy_packer(scratch);
             good_main(scratch / "other");
             const fs::path stub = scratch / "lib" / "onefile" / "launcher_stub.exe";
             // Uses the build's packer, not the copy, and writes over the copied stub. The result
             // is a valid executable that began as the launcher, which makes it a likely thing to
             // mistake for a stub; what the packer added to it must give it away.
             ASSERT_EQ(run_packer({"pack", (scratch / "other").string(), "-o", stub.string()}).status, 0);
             fs::remove_all(scratch / "other");
         },
         {}, true,
         // The page padding before the attached data, unless the stub's
         // sections end on a page boundary.
         "{scratch}/lib/onefile/launcher_stub.exe: not a launcher stub: its sections do not follow each other in the "
         "file",
         "{scratch}/lib/onefile/launcher_stub.exe: not a launcher stub: its last section does not hold exactly its "
         "base relocations"},
        {"manifest missing", with_support_file("launcher.manifest", removed), {}, true,
         "{scratch}/lib/onefile/launcher.manifest: cannot read: No such file or directory"},
        {"default icon missing", with_support_file("default.ico", removed), {}, true,
         "{scratch}/lib/onefile/default.ico: cannot read: No such file or directory"},
        {"output is a directory", [](const fs::path& scratch) { fs::create_directories(scratch / "out" / "app.exe"); },
         {}, false, "{scratch}/out/app.exe: cannot write: Is a directory"},
    };
    for (const failed_step_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        good_main(scratch.path() / "app");
        fs::create_directory(scratch.path() / "out");
        // For the row whose output is a directory this makes app.exe as a folder inside out, which
        // exists already; create_directories accepts that.
        c.make(scratch.path());
        // Recorded after the row's own changes, so the later comparison sees only what the packer
        // did.
        const auto before = tree_snapshot(scratch.path());
        run_options options;
        if (c.copy_of_packer) {
            // Without this the build's packer would run with its intact support files, and the
            // damage to the copies would go unnoticed.
            options.program = scratch.path() / "bin" / "onefile";
        }
        for (const std::string& setting : c.environment) {
            options.environment.push_back(in_scratch(setting, scratch.path()));
        }
        const command_result result = run_packer_with(
            options, {"pack", (scratch.path() / "app").string(), "-o", (scratch.path() / "out" / "app.exe").string()});
        EXPECT_EQ(result.status, 1);
        // The expected line is completed with this run's scratch directory, whose path is not
        // known when the table is written.
        const std::string expected = "onefile: error: " + in_scratch(c.error, scratch.path()) + "\n";
        if (c.or_error.empty()) {
            EXPECT_EQ(result.standard_error, expected);
        } else {
            const std::string other = "onefile: error: " + in_scratch(c.or_error, scratch.path()) + "\n";
            // EXPECT_EQ can compare with one text only, so the two permitted lines are joined by
            // "or"; the actual output is added because a failed EXPECT_TRUE would not show it.
            EXPECT_TRUE(result.standard_error == expected || result.standard_error == other) << result.standard_error;
        }
        // Compares the whole tree, which covers the output folder as well as the copied packer and
        // its support files: a failed step must leave neither a half-written executable nor a
        // temporary file.
        EXPECT_EQ(tree_snapshot(scratch.path()), before);
    }
}

// The rows make no files: the arguments alone must lead to status 2, before the application
// directory is looked at, which would give status 1. They cover missing and surplus arguments, an
// option without its value and values out of range. Level 12x shows that a number must be used up
// entirely, where reading just its leading digits would give a valid 12.
TEST(onefile_command_line, refuses_unusable_arguments_with_usage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"unpack"},
        {"pack"},
        {"pack", "app"},
        {"pack", "app", "-o"},
        {"pack", "app", "other", "-o", "x.exe"},
        {"pack", "app", "-o", "x.exe", "--level", "0"},
        {"pack", "app", "-o", "x.exe", "--level", "23"},
        {"pack", "app", "-o", "x.exe", "--level", "12x"},
        {"pack", "app", "-o", "x.exe", "--fast"},
        {"pack", "app", "-o", "x.exe", "--company", "\xFF"},
        {"pack", "app", "-o", "x.exe", "--cache", "--target-dir"},
        {"pack", "app", "-o", "x.exe", "--splash"},
        {"pack", "app", "-o", "x.exe", "--cache", "--target-dir", "C:\\\xFF"},
        {"list"},
        {"list", "a.exe", "b.exe"},
        {"extract", "a.exe"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const command_result result = run_packer(arguments);
        // Calling back() on the empty first row would be undefined, so that row gets a name of its
        // own.
        const std::string shown = arguments.empty() ? "(none)" : arguments.back();
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.standard_error.rfind("onefile: ", 0), 0u) << shown;
        // The line break before "usage:" makes sure that a message line stands before the usage
        // text and is not run together with it.
        EXPECT_NE(result.standard_error.find("\nusage: onefile pack APP_DIR -o OUT.exe"), std::string::npos) << shown;
        // After an error the usage belongs on standard error; standard output stays empty, so a
        // script that reads it does not take the usage for a result.
        EXPECT_EQ(result.standard_output, "") << shown;
    }
}

// Each command's --help (or -h), wherever it stands among the command's
// arguments, shows that command's usage and description alone.
TEST(onefile_command_line, shows_each_commands_own_help) {
    // Some rows would be usage errors without the help option: pack and list without arguments,
    // and extract without its target folder. Another is a complete pack command, which must show
    // the help and not run. The usage lines of list and extract include the line break, so nothing
    // may follow their arguments.
    const struct {
        std::vector<std::string> arguments;
        std::string usage;    // the first line
        std::string section;  // the command's description starts so
    } cases[] = {
        {{"pack", "--help"}, "usage: onefile pack APP_DIR -o OUT.exe", "\npack     turns"},
        {{"pack", "app", "-o", "x.exe", "-h"}, "usage: onefile pack APP_DIR -o OUT.exe", "\npack     turns"},
        {{"list", "--help"}, "usage: onefile list EXE\n", "\nlist     prints"},
        {{"extract", "-h"}, "usage: onefile extract EXE DIR\n", "\nextract  writes"},
        {{"extract", "a.exe", "--help"}, "usage: onefile extract EXE DIR\n", "\nextract  writes"},
    };
    // The starts of the three descriptions, held apart from the table so that each run can be
    // searched for the descriptions of the other commands too.
    const std::string sections[] = {"\npack     turns", "\nlist     prints", "\nextract  writes"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " of " + c.arguments.front());
        const command_result result = run_packer(c.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standard_error, "");
        EXPECT_EQ(result.standard_output.rfind(c.usage, 0), 0u) << result.standard_output;
        for (const std::string& section : sections) {
            // Compares two truths: whether the section was found and whether it is the expected
            // one. This fails both when the command's own description is missing and when another
            // command's description is shown.
            EXPECT_EQ(result.standard_output.find(section) != std::string::npos, section == c.section) << section;
        }
        // The part about the exit status belongs to each command's help, whichever description was
        // chosen.
        EXPECT_NE(result.standard_output.find("\nExit status: 0 on success"), std::string::npos);
    }
}

// An unknown option's message names the option it most likely stands for,
// when one is near enough.
TEST(onefile_command_line, names_the_nearest_option_to_an_unknown_one) {
    // The slips covered are a missing, surplus or swapped letter, a capital, a single dash and an
    // underscore for a hyphen. The rows with an empty nearest option mark the other side:
    // "--descr" is a beginning of --description but too far from it to be suggested, and a short
    // "-x" must not be matched to something at random.
    const struct {
        const char* option;
        const char* nearest;  // empty: no suggestion
    } cases[] = {
        {"--consol", "--console"}, {"--Cache", "--cache"},    {"-quiet", "--quiet"}, {"--target_dir", "--target-dir"},
        {"--mian", "--main"},      {"--levels", "--level"},   {"--fast", ""},        {"-x", ""},
        {"--output", ""},          {"--copyrigth", "--copyright"}, {"--manifets", "--manifest"},
        {"--original-file-name", "--original-filename"},     {"--descr", ""}, {"--splsh", "--splash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The option stands last, without a value. A misspelt --main or --level must therefore be
        // reported as unknown and not as an option that lacks its value.
        const command_result result = run_packer({"pack", "app", "-o", "x.exe", c.option});
        const std::string hint = *c.nearest == '\0' ? "" : std::string("; did you mean ") + c.nearest + "?";
        EXPECT_EQ(result.status, 2);
        // Only the first line is compared, up to the line break, because the usage text follows
        // it. The comparison is exact, so a suggestion where none is expected fails as well.
        EXPECT_EQ(result.standard_error.substr(0, result.standard_error.find('\n')),
                  std::string("onefile: unknown option ") + c.option + hint);
    }
}

// A bad option value is a usage error whose first line says what is wrong.
TEST(onefile_command_line, names_the_bad_option_value) {
    // The length rows lie just above the limit: 1023 letters and one character that takes two code
    // units make 1025, and so do "1." and 1023 letters. Version 70000 fails because a part of a
    // file version has 16 bits and ends at 65535. U+0085, written as C2 85, shows that control
    // characters are also looked for above ASCII.
    const struct {
        std::vector<std::string> options;  // after pack app -o x.exe
        std::string message;               // the first line, after "onefile: "
    } cases[] = {
        {{"--version", "v5.4"}, std::string("--version ") + version_form},
        {{"--version", ""}, std::string("--version ") + version_form},
        {{"--version", "1.2.3.4.5"}, std::string("--version ") + version_form},
        {{"--version", "70000"}, std::string("--version ") + version_form},
        {{"--company", "a\nb"}, "--company holds a control character"},
        {{"--product", "x\ty"}, "--product holds a control character"},
        {{"--version", "1.0\r"}, "--version holds a control character"},
        {{"--company", "del\x7F"}, "--company holds a control character"},
        {{"--company", "next line \xC2\x85"}, "--company holds a control character"},
        {{"--company", std::string(1025, 'a')}, "--company is longer than 1024 UTF-16 code units"},
        // 1026 bytes of UTF-8, but 1025 code units.
        {{"--product", std::string(1023, 'a') + "\xF0\x9F\x98\x80"}, "--product is longer than 1024 UTF-16 code units"},
        {{"--version", "1." + std::string(1023, 'a')}, "--version is longer than 1024 UTF-16 code units"},
        {{"--copyright", "(c)\n2026"}, "--copyright holds a control character"},
        {{"--description", std::string(1025, 'd')}, "--description is longer than 1024 UTF-16 code units"},
        {{"--original-filename", "app\x7F.exe"}, "--original-filename holds a control character"},
        {{"--original-filename", "\xFF.exe"}, "--original-filename is not valid UTF-8"},
        {{"--manifest"}, "--manifest needs a value"},
        // Without --cache, the folder that holds the per-run folders, checked
        // alike; its last name is whole, with no identifier after it.
        {{"--target-dir", "{HOME}\\{PID}"},
         "--target-dir uses {PID}, which changes with every run, so that no run would find the folder that an earlier "
         "one unpacked"},
        {{"--target-dir", "C:\\runs\\", "--console"}, "--target-dir has the folder name \"\": empty name"},
        {{"--cache", "--target-dir", "cache\\{PRODUCT}"},
         "--target-dir must begin with a full path: {CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR}, {PROGRAM_BASE} or "
         "{PROGRAM}, a drive such as C:\\ or a share such as \\\\server\\share; a relative folder would depend on "
         "the current directory"},
        {{"--cache", "--target-dir", "{HOME}\\{PID}"},
         "--target-dir uses {PID}, which changes with every run, so that no run would find the folder that an earlier "
         "one unpacked"},
        {{"--cache", "--target-dir", "C:\\{COMPANY}\\x"},
         "--target-dir has the folder name \"\" (written \"{COMPANY}\"): empty name"},
        // The texts count whichever order the options come in.
        {{"--target-dir", "C:\\{PRODUCT}\\x", "--product", "a:b", "--cache"},
         "--target-dir takes {PRODUCT} as \"a:b\", which holds \":\", a character not allowed in a folder name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> arguments = {"pack", "app", "-o", "x.exe"};
        // The options follow a complete pack command, so the bad value is the one thing wrong with
        // the arguments.
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const command_result result = run_packer(arguments);
        EXPECT_EQ(result.status, 2);
        // Compares the whole first line, so the message must name the option at fault and use the
        // same wording as the check of the value; the usage text after it is left aside.
        EXPECT_EQ(result.standard_error.substr(0, result.standard_error.find('\n')), "onefile: " + c.message);
        EXPECT_EQ(result.standard_output, "");
    }
}

TEST(onefile_command_line, help_documents_the_defaults) {
    const command_result result = run_packer({"--help"});
    EXPECT_EQ(result.status, 0);
    // Built from the packer's own constant, so the help text fails this test if the default level
    // changes and the text is not updated.
    EXPECT_NE(result.standard_output.find("(default: " + std::to_string(default_compression_level) + ")"),
              std::string::npos);
    EXPECT_NE(result.standard_output.find("(default: 1.0.0.0)"), std::string::npos);
    // The default template stands alone on a line of its own after 19 blanks, the indentation of
    // the descriptions. A change of that indentation has to be made here too.
    EXPECT_NE(result.standard_output.find(std::string("The default is\n") + std::string(19, ' ') +
                                          default_cache_template + "\n"),
              std::string::npos);
}

// What --help says about behaviour that would otherwise surprise, one
// phrase each, as the user reads it.
TEST(onefile_command_line, help_describes_what_is_refused) {
    const command_result result = run_packer({"--help"});
    EXPECT_EQ(result.status, 0);
    // The help text wraps lines; the phrases are looked for with the line
    // breaks and indentation taken out.
    std::string text;
    // Turns each line break and the blanks after it into one blank, so a phrase is found wherever
    // the help happens to wrap. "inside\n      APP_DIR" becomes "inside APP_DIR". An empty line
    // gives two blanks, so a phrase cannot match across a gap between paragraphs.
    for (std::size_t at = 0; at < result.standard_output.size(); ++at) {
        const char c = result.standard_output[at];
        if (c == '\n') {
            text += ' ';
            // Looks at the next character and stops before the last one is passed, so a text that
            // ends in a line break is not read beyond its end.
            while (at + 1 < result.standard_output.size() && result.standard_output[at + 1] == ' ') {
                ++at;
            }
        } else {
            text += c;
        }
    }
    // Each phrase must appear word for word apart from the wrapping. Rewording the help therefore
    // means changing the phrase here, and a phrase that goes missing shows that a documented
    // refusal is no longer explained.
    const char* const phrases[] = {
        "Symbolic links are followed when they lead inside APP_DIR",
        "a link that points outside APP_DIR is refused, and so is a dangling link",
        "must lie outside APP_DIR and be neither the icon, the manifest nor the splash image, links resolved",
        "a PNG or BMP image of 1 to 1024 pixels each way",
        "A fast run and a run from a complete cache show nothing",
        "Company, product, version, description, copyright and original file name are written as given, each at "
        "most 1024 UTF-16 code units and without control characters",
        "a control character is shown as \\xNN (below U+0020 and U+007F) or \\u{NNNN} (U+0080-U+009F), and a \\ "
        "that would read as such an escape as \\x5C",
        "A file or folder of APP_DIR named .onefile-complete is refused",
        "Names that change with every run ({PID}, {RANDOM}, {TIME}, {TIME_US}) are refused, and so are folder "
        "names Windows cannot make",
    };
    for (const char* phrase : phrases) {
        EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
    }
}

TEST(onefile_list, reports_a_file_without_attached_data) {
    scratch_directory scratch;
    // Begins like an executable but ends in bytes without attached data. The file can be read, so
    // the failure has to be reported as missing data and not as a reading error.
    write_file(scratch.path() / "plain.exe", "MZ" + generated_bytes(10000, 9));
    const command_result result = run_packer({"list", (scratch.path() / "plain.exe").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "onefile: error: " + (scratch.path() / "plain.exe").string() +
                                         ": holds no attached data\n");
}

// Names that carry a line break, a tab, a terminal's escape sequence or what
// looks like an escape are listed one line each, readably.
TEST(onefile_list, escapes_control_characters_in_names) {
    scratch_directory scratch;
    const fs::path exe = scratch.path() / "app.exe";
    // The second name would add a line that looks like another entry, "0", a tab and "fake.txt",
    // if it were printed raw. The last name holds a real backslash and the characters x0A; it is
    // shown with \x5C so that it cannot be confused with an escaped line break. The first name
    // shows that ordinary names stay as they are.
    const std::u16string names[] = {u"m.dll", u"a\n0\tfake.txt", u"\x1B]0;title\x07", u"next\u0085line",
                                    u"x64\\x0A.txt"};
    std::string payload;
    for (const std::u16string& name : names) {
        // The last argument is the length of the content that must follow the head, here the
        // single byte appended next. The two have to agree, or the next record would be looked for
        // at the wrong place.
        payload_format::append_record_head(payload, name.data(), name.size(), 1);
        payload += "x";
    }
    // Ends the list of records, so it must come after the last one and before the payload is
    // wrapped as attached data.
    payload_format::append_terminator(payload);
    // The file consists of what attached_data_for returns, with no program packed first, so the
    // listing is tested without a pack.
    write_file(exe, attached_data_for(payload));
    const command_result listed = run_packer({"list", exe.string()});
    EXPECT_EQ(listed.status, 0) << listed.standard_error;
    EXPECT_EQ(listed.standard_output,
              "1\tm.dll\n1\ta\\x0A0\\x09fake.txt\n1\t\\x1B]0;title\\x07\n1\tnext\\u{0085}line\n1\tx64\\x5Cx0A.txt\n");
}

// What is not a regular file is refused at once: a FIFO would keep the
// search for the attached data waiting for a writer that never comes.
TEST(onefile_list, refuses_what_is_not_a_regular_file) {
    scratch_directory scratch;
    const fs::path pipe = scratch.path() / "pipe.exe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // The extract row matters beside the list row because extract also has a folder to make, and
    // it must refuse the pipe before doing so. A directory is refused with another text, that of
    // the failed read.
    const struct {
        std::vector<std::string> arguments;
        std::string reason;  // about the file in the second argument
    } cases[] = {
        {{"list", pipe.string()}, "not a regular file"},
        {{"extract", pipe.string(), (scratch.path() / "out").string()}, "not a regular file"},
        {{"list", scratch.path().string()}, "cannot read: Is a directory"},
    };
    for (const auto& c : cases) {
        const command_result result = run_packer(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments[0];
        EXPECT_EQ(result.standard_error, "onefile: error: " + c.arguments[1] + ": " + c.reason + "\n");
        EXPECT_EQ(result.standard_output, "");
    }
    // Checked after the loop, since the extract row is the one that could have made the folder.
    EXPECT_FALSE(fs::exists(scratch.path() / "out"));
}

// A listing that cannot reach standard output is a failure, not a success
// with nothing shown.
TEST(onefile_list, reports_a_listing_it_cannot_write) {
    scratch_directory scratch;
    const fs::path exe = scratch.path() / "app.exe";
    std::string payload;
    const std::u16string name = u"m.dll";
    // Announces two bytes of content, which "MZ" supplies. One valid entry is enough: the listing
    // itself must work, so that the write is what fails.
    payload_format::append_record_head(payload, name.data(), name.size(), 2);
    payload += "MZ";
    payload_format::append_terminator(payload);
    write_file(exe, attached_data_for(payload));
    run_options options;
    // On Linux, writing to /dev/full fails with "No space left on device". A listing this short
    // may wait in a buffer until the end, so the packer has to check that the last flush succeeded
    // and not just the single writes.
    options.standard_output = "/dev/full";
    const command_result result = run_packer_with(options, {"list", exe.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error, "onefile: error: standard output: cannot write: No space left on device\n");
}

// A whole pack links a real executable with the launcher's libraries beside
// the packer; list and extract then read it back.
TEST(onefile_pack, makes_an_executable_that_list_and_extract_read_back) {
    // Follows one application through pack, list and extract, then packs it a second time. It has
    // a main module, an empty file, a larger file in a subfolder and an empty folder, so that
    // sizes, paths and the warning are checked together.
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "hello.dll", main_module_image());
    write_file(app / "empty.txt", "");
    write_file(app / "data" / "big.bin", generated_bytes(200 * 1024, 21));
    // An empty folder cannot be represented by a file, so the packer leaves it out. It has to say
    // so in a warning before the summary, and the pack still succeeds.
    fs::create_directories(app / "unused");
    const fs::path exe = scratch.path() / "hello.exe";
    const std::vector<std::string> pack = {"pack", app.string(), "-o", exe.string(), "--company", "Example",
                                           "--version", "2.3.4"};
    const command_result packed = run_packer(pack);
    ASSERT_EQ(packed.status, 0) << packed.standard_error;
    // The total counts the content before packing: the module, 0 bytes for empty.txt and 200 *
    // 1024 = 204800 for big.bin. The empty folder does not count as a file.
    EXPECT_EQ(packed.standard_error,
              "onefile: warning: " + (app / "unused").string() + ": empty directory is not carried\n" +
                  summary_line(exe, "hello.dll",
                               "3 files of " + std::to_string(main_module_image().size() + 200 * 1024) + " bytes"));
    // Kept for the comparison with the second pack, since the executable is removed in between.
    const std::string first = read_file(exe);
    EXPECT_EQ(first.substr(0, 2), "MZ");

    const command_result listed = run_packer({"list", exe.string()});
    EXPECT_EQ(listed.status, 0) << listed.standard_error;
    // The order is part of the expectation: here the main module comes first although its name
    // sorts last. Sizes are those of the unpacked files, and the path has the backslash of Windows
    // although the pack ran with slashes.
    EXPECT_EQ(listed.standard_output, std::to_string(main_module_image().size()) +
                                          "\thello.dll\n0\tempty.txt\n204800\tdata\\big.bin\n");

    const fs::path out = scratch.path() / "out";
    // The output folder does not exist yet, so extract has to make it as well as data inside it,
    // turning the backslash of the entry back into a folder.
    const command_result extracted = run_packer({"extract", exe.string(), out.string()});
    EXPECT_EQ(extracted.status, 0) << extracted.standard_error;
    EXPECT_EQ(read_file(out / "hello.dll"), main_module_image());
    EXPECT_EQ(read_file(out / "empty.txt"), "");
    EXPECT_EQ(read_file(out / "data" / "big.bin"), generated_bytes(200 * 1024, 21));

    // Removing the first executable makes sure that the second pack writes a new one. Equal bytes
    // then show that the same input and options give the same output, with no time or random value
    // in it.
    fs::remove(exe);
    ASSERT_EQ(run_packer(pack).status, 0);
    EXPECT_EQ(read_file(exe), first);
    // Nothing else is left beside the output: no temporary file.
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        beside.insert(entry.path().filename().string());
    }
    EXPECT_EQ(beside, (std::set<std::string>{"app", "hello.exe", "out"}));
}

// After a pack one line says what was written, unless -q asks for quiet.
TEST(onefile_pack, says_what_it_wrote) {
    // The row with --console puts --main second, which the test below relies on when it works out
    // the main module's name.
    const struct {
        std::vector<std::string> options;
        std::string mode;  // empty: no line
    } cases[] = {
        {{}, "unpacked for each run"},
        {{"--cache"}, "unpacked once into a cache folder"},
        {{"--console", "--main", "bin/app.dll"}, "unpacked for each run"},
        {{"-q"}, ""},
        {{"--quiet", "--cache"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options.front());
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        write_file(app / "hello.dll", main_module_image());
        // A second DLL that exports run_code does not make the choice ambiguous, because it lies
        // in a subfolder; without --main hello.dll is taken.
        write_file(app / "bin" / "app.dll", main_module_image());
        write_file(app / "data.txt", "twelve bytes");
        const fs::path exe = scratch.path() / "hello.exe";
        std::vector<std::string> arguments = {"pack", app.string(), "-o", exe.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const command_result packed = run_packer(arguments);
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        // Looks for --main at the second place of the options, where the one row that uses it has
        // it. The size is checked first, since the shorter rows have no second option to read.
        const bool named = c.options.size() > 1 && c.options[1] == "--main";
        // The two DLLs have the same content, hence twice its size, and data.txt adds its 12
        // characters.
        const std::string carried = "3 files of " + std::to_string(2 * main_module_image().size() + 12) + " bytes";
        // With -q or --quiet standard error must be empty altogether; with --cache the same files
        // are described with another mode.
        EXPECT_EQ(packed.standard_error,
                  c.mode.empty() ? "" : summary_line(exe, named ? "bin/app.dll" : "hello.dll", carried, c.mode));
    }
}

// What the fields' flags field of an executable holds.
std::uint64_t fields_flags(const fs::path& exe) {
    const std::string bytes = read_file(exe);
    // The section is looked up by its name in the headers, so the test does not depend on where
    // the packer places it.
    const read_section* fields = find_section(read_headers(bytes), payload_format::fields_section_name);
    if (fields == nullptr) {
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // by hand. The 0 returned is also the right answer for a plain DLL and would pass
        // unnoticed without this record.
        ADD_FAILURE() << exe << " has no fields section";
        return 0;
    }
    // raw_pointer is the section's place in the file, not in memory, which fits the bytes read
    // from the file.
    const std::size_t at = fields->raw_pointer + payload_format::fields_flags;
    // Joins two 32-bit halves, the lower one first. The upper half is widened before the shift,
    // because shifting a 32-bit value by 32 places is undefined; the shift binds more tightly than
    // the "or".
    return u32_at(bytes, at) | static_cast<std::uint64_t>(u32_at(bytes, at + 4)) << 32;
}

// A program as the main module, named or the only one at the top, sets the
// fields' flag, makes a command-line program when it is one, and is named
// so in the summary; a DLL leaves the flag zero.
TEST(onefile_pack, packs_a_program_as_the_main_module) {
    // Subsystem 2 is a program for windows and 3 one for the console. The rows show what decides
    // it: a program passes on its own value, --console turns 2 into 3, and a DLL gives 2 unless
    // --console is there. The DLL beside tool.exe wins without --main, with no trace of the
    // program in the flags. In the last row two flags are set together, so neither may overwrite
    // the other.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> options;
        std::string main;  // as the summary names it
        std::uint64_t flags;
        std::uint16_t subsystem;
    } cases[] = {
        {"the only program, for windows", {{"tool.exe", program_image(2)}}, {},
         "tool.exe (a program, started as a process of its own)", payload_format::fields_program_flag, 2},
        {"the only program, for the console", {{"tool.exe", program_image(3)}}, {},
         "tool.exe (a program, started as a process of its own)", payload_format::fields_program_flag, 3},
        {"a program for windows with --console", {{"tool.exe", program_image(2)}}, {"--console"},
         "tool.exe (a program, started as a process of its own)", payload_format::fields_program_flag, 3},
        {"a named program in a folder", {{"bin/tool.exe", program_image(3)}, {"app.dll", main_module_image()}},
         {"--main", "bin/tool.exe"}, "bin/tool.exe (a program, started as a process of its own)",
         payload_format::fields_program_flag, 3},
        {"a DLL beside a program", {{"tool.exe", program_image(3)}, {"app.dll", main_module_image()}}, {}, "app.dll",
         0, 2},
        {"a DLL with --console", {{"app.dll", main_module_image()}}, {"--console"}, "app.dll", 0, 3},
        // A folder for the per-run folders, without --cache: its own flag.
        {"a DLL whose runs unpack below a folder of its own", {{"app.dll", main_module_image()}},
         {"--target-dir", "{HOME}\\runs"}, "app.dll", payload_format::fields_run_folders_place_flag, 2},
        {"a program whose runs unpack below a folder of its own", {{"tool.exe", program_image(3)}},
         {"--target-dir", "{HOME}\\runs"}, "tool.exe (a program, started as a process of its own)",
         payload_format::fields_program_flag | payload_format::fields_run_folders_place_flag, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        std::uint64_t bytes = 0;
        for (const auto& [name, content] : c.files) {
            write_file(app / name, content);
            // Summed while the files are written, so the expected summary follows the table
            // without totals worked out by hand.
            bytes += content.size();
        }
        const fs::path exe = scratch.path() / "app.exe";
        std::vector<std::string> arguments = {"pack", app.string(), "-o", exe.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const command_result packed = run_packer(arguments);
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        const std::size_t files = c.files.size();
        // The first rows have one file and need the singular, which a fixed text would get wrong.
        EXPECT_EQ(packed.standard_error,
                  summary_line(exe, c.main, std::to_string(files) + (files == 1 ? " file of " : " files of ") +
                                                std::to_string(bytes) + " bytes"));
        EXPECT_EQ(fields_flags(exe), c.flags);
        const std::string written = read_file(exe);
        // In the optional header of a PE image the subsystem is a 16-bit value 68 bytes from its
        // start. It is read from the written file, so this checks the executable itself and not
        // what the packer says about it.
        EXPECT_EQ(u16_at(written, read_headers(written).optional + 68), c.subsystem);
    }
}

// A DLL that the main module imports and the application lacks is a
// warning, also with -q, and the pack goes on.
TEST(onefile_pack, warns_about_an_imported_dll_it_does_not_carry) {
    // Both runs must give the same warning; -q takes away the summary alone. Quiet must not hide
    // that the program may fail to start for want of a DLL.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        pe_shape shape;
        shape.exports = {"run_code"};
        // Two imports that the application does not carry. KERNEL32.dll belongs to Windows and
        // must not be mentioned; since the whole output is compared, a warning about it would fail
        // the test.
        shape.imports = {"KERNEL32.dll", "libstdc++-6.dll"};
        write_file(app / "m.dll", make_pe_image(shape));
        const fs::path exe = scratch.path() / "app.exe";
        std::vector<std::string> arguments = {"pack", app.string(), "-o", exe.string()};
        if (quiet) {
            arguments.push_back("-q");
        }
        const command_result packed = run_packer(arguments);
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        const std::string warning = "onefile: warning: " + (app / "m.dll").string() +
                                    ": imports libstdc++-6.dll, which is neither carried nor one of Windows' own "
                                    "DLLs; it is a runtime of mingw-w64's GCC: link with -static, or put it in the "
                                    "application directory\n";
        // The warning comes first and then, unless quiet, the summary. The size is read from the
        // file, because this module is not the usual image.
        EXPECT_EQ(packed.standard_error,
                  warning + (quiet ? "" : summary_line(exe, "m.dll", "1 file of " +
                                                                       std::to_string(fs::file_size(app / "m.dll")) +
                                                                       " bytes")));
    }
}

// A cache folder where other accounts may write is a warning, in one line
// before the summary; the pack goes on.
TEST(onefile_pack, warns_about_a_cache_folder_that_may_be_shared) {
    // A folder beside the program and one on a share call for the warning; a folder below
    // {CACHE_DIR} is the counterexample that must stay silent. The finer distinctions are tested
    // on template_may_be_shared itself.
    const std::pair<std::string, bool> cases[] = {
        {"{PROGRAM_DIR}\\cache-", true},
        {"\\\\server\\share\\", true},
        {"{CACHE_DIR}\\cache-", false},
    };
    for (const auto& [folder, shared] : cases) {
        SCOPED_TRACE(folder);
        scratch_directory scratch;
        good_main(scratch.path() / "app");
        const fs::path exe = scratch.path() / "app.exe";
        const command_result packed = run_packer(
            {"pack", (scratch.path() / "app").string(), "-o", exe.string(), "--cache", "--target-dir", folder});
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        // Shows the folder as it was written on the command line, with its variables, since
        // {PROGRAM_DIR} has no value before the program runs.
        const std::string warning = "onefile: warning: --target-dir " + folder +
                                    " may lie where other accounts can write; the folder must be writable by the "
                                    "user alone, since whoever can write there can change what the program runs\n";
        // Comparing the whole output also checks that the warning comes once and before the
        // summary, and that the row without it has nothing but the summary.
        EXPECT_EQ(packed.standard_error,
                  (shared ? warning : "") +
                      summary_line(exe, "m.dll", "1 file of " + std::to_string(main_module_image().size()) + " bytes",
                                   "unpacked once into a cache folder"));
    }
}

// The cache record's name is kept only at the top of a folder for --cache;
// anywhere else, and without --cache, it is a file like any other.
TEST(onefile_pack, carries_the_cache_records_name_where_no_record_goes) {
    // Each row lacks one of the conditions for the refusal: the first has no --cache, the second
    // has the name in a subfolder, the third has a longer name that merely begins like the
    // record's.
    const struct {
        std::string name;
        std::vector<std::string> options;
    } cases[] = {
        {".onefile-complete", {}},
        {"sub/.onefile-complete", {"--cache"}},
        {".onefile-complete.txt", {"--cache"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory scratch;
        // with_file returns a function, which is called at once here on the application's path; it
        // adds the main module as well, so the pack has something to start.
        with_file(c.name)(scratch.path() / "app");
        const fs::path exe = scratch.path() / "app.exe";
        std::vector<std::string> arguments = {"pack", (scratch.path() / "app").string(), "-o", exe.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const command_result packed = run_packer(arguments);
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        std::string name = c.name;
        // The listing shows paths with backslashes, so "sub/.onefile-complete" has to be looked
        // for as "sub\.onefile-complete".
        std::replace(name.begin(), name.end(), '/', '\\');
        // The tab before and the line break after tie the match to a complete name: a listing with
        // ".onefile-complete.txt" would not satisfy a search for ".onefile-complete".
        EXPECT_NE(run_packer({"list", exe.string()}).standard_output.find("\t" + name + "\n"), std::string::npos);
    }
}

// The longest names the file system takes work as output names, and the
// executable gets the permissions a new file gets.
TEST(onefile_pack, writes_an_output_of_the_longest_name) {
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "hello.dll", main_module_image());
    const fs::path out = scratch.path() / "out";
    fs::create_directory(out);
    // What a new file gets, which the packer runs with too; the umask can
    // only be read by setting it.
    const mode_t mask = umask(0);
    umask(mask);
    // 255 bytes is the usual limit for one name. A temporary file named after the output with
    // something appended would no longer fit at 255, and at 248 it would have 7 bytes left; both
    // lengths must work.
    for (const std::size_t length : {248u, 255u}) {
        SCOPED_TRACE(length);
        // The ending .exe takes four of the characters, so 255 is made of 251 letters and the
        // ending.
        const fs::path exe = out / (std::string(length - 4, 'n') + ".exe");
        const command_result packed = run_packer({"pack", app.string(), "-o", exe.string()});
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        EXPECT_EQ(run_packer({"list", exe.string()}).standard_output,
                  std::to_string(main_module_image().size()) + "\thello.dll\n");
        // New files get what the mask leaves of 0777: with a mask of 022 that is 0755. A temporary
        // file is often created for its owner alone, and its permissions must not end up on the
        // finished executable.
        EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, static_cast<fs::perms>(0777 & ~mask));
        // Takes the one expected file away, so the check after it finds any other that the pack
        // left, and the next length starts with an empty folder.
        fs::remove(exe);
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// The company, product and version reach the version information as given:
// a value that looks like a field of the resource template is not filled in,
// quotes and backslashes stay, and a value at the limit leaves the other
// values in place.
TEST(onefile_pack, writes_the_version_information_as_given) {
    const std::string longest = std::string(1022, 'a') + "\xF0\x9F\x98\x80";  // 1024 code units
    // The expected values are the text that windres prints, hence the quotation marks around them,
    // the doubled inner quotes and backslashes, and the L before texts with characters beyond
    // ASCII. FILEVERSION takes the leading numbers and fills up with zeros: "2.0-rc1 @COMPANY@"
    // gives 2, 0, 0, 0. A row lists only the values it is about. Where no product is given it is
    // the main module's name without .dll, and the description follows the product when it is not
    // given itself.
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::map<std::string, std::string> expected;  // as version_information gives them
    } cases[] = {
        {"a field's name as a value",
         {"--company", "@PRODUCT@", "--product", "@VERSION@", "--version", "2.0-rc1 @COMPANY@"},
         {{"CompanyName", "\"@PRODUCT@\""},
          {"ProductName", "\"@VERSION@\""},
          {"FileDescription", "\"@VERSION@\""},
          {"FileVersion", "\"2.0-rc1 @COMPANY@\""},
          {"ProductVersion", "\"2.0-rc1 @COMPANY@\""},
          {"FILEVERSION", "2, 0, 0, 0"}}},
        {"quotes, backslashes and the template's field mark",
         {"--company", "A \"q\" \\x @", "--product", "@@ICON@@", "--version", "1.2.3.4"},
         {{"CompanyName", "\"A \"\"q\"\" \\\\x @\""},
          {"ProductName", "\"@@ICON@@\""},
          {"FILEVERSION", "1, 2, 3, 4"}}},
        {"description, copyright and original file name",
         {"--description", "Says \"hello\"", "--copyright", "\xC2\xA9 2026 Example", "--original-filename",
          "hello-setup.exe"},
         {{"FileDescription", "\"Says \"\"hello\"\"\""},
          {"ProductName", "\"hello\""},
          {"LegalCopyright", "L\"\\251 2026 Example\""},  // windres writes U+00A9 in octal
          {"OriginalFilename", "\"hello-setup.exe\""}}},
        {"the main module in a subfolder names the product", {"--main", "bin/app.dll"},
         {{"CompanyName", "\"\""}, {"ProductName", "\"app\""}, {"FileVersion", "\"1.0.0.0\""}}},
        {"a company of 1024 code units", {"--company", longest, "--version", "3"},
         {{"CompanyName", "L\"" + std::string(1022, 'a') + "\\xd83d\\xde00\""},
          {"ProductName", "\"hello\""},
          {"FileVersion", "\"3\""},
          {"ProductVersion", "\"3\""},
          {"FILEVERSION", "3, 0, 0, 0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory scratch;
        const fs::path app = scratch.path() / "app";
        write_file(app / "hello.dll", main_module_image());
        // Present in all rows but used by the one that names it with --main. Lying in a subfolder,
        // it does not compete with hello.dll in the others.
        write_file(app / "bin" / "app.dll", main_module_image());
        const fs::path exe = scratch.path() / "hello.exe";
        std::vector<std::string> arguments = {"pack", app.string(), "-o", exe.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const command_result packed = run_packer(arguments);
        ASSERT_EQ(packed.status, 0) << packed.standard_error;
        // Read from the finished executable, so the values have passed through everything the
        // packer does to them.
        const std::map<std::string, std::string> information = version_information(exe);
        for (const auto& [key, value] : c.expected) {
            const auto found = information.find(key);
            // Stops before the next line would read through an iterator that points to nothing.
            // The key is shown, as the trace only tells the row.
            ASSERT_NE(found, information.end()) << key;
            EXPECT_EQ(found->second, value) << key;
        }
        // The copyright only when given; the original file name by default
        // the output's.
        EXPECT_EQ(information.count("LegalCopyright"), c.expected.count("LegalCopyright"));
        if (c.expected.count("OriginalFilename") == 0) {
            // A missing entry must stop the test here, since at() below would throw.
            ASSERT_EQ(information.count("OriginalFilename"), 1u);
            EXPECT_EQ(information.at("OriginalFilename"), "\"hello.exe\"");
        }
    }
}

// Signing appends a certificate table to the executable and changes its
// headers; the signature must cover the executable as the packer wrote it
// (the hash the tool computes matches the signed one), and list must still
// find the attached data.
TEST(onefile_pack, makes_an_executable_that_can_be_signed) {
    // The tools are not part of the packer, so a machine without them skips the test and does not
    // fail it. This comes first, before anything is packed.
    for (const char* tool : {"osslsigncode", "openssl"}) {
        if (!on_path(tool)) {
            GTEST_SKIP() << tool << " is not on the PATH";
        }
    }
    scratch_directory scratch;
    const fs::path app = scratch.path() / "app";
    write_file(app / "hello.dll", main_module_image());
    write_file(app / "data" / "big.bin", generated_bytes(100 * 1024, 5));
    const fs::path exe = scratch.path() / "hello.exe";
    const fs::path signed_exe = scratch.path() / "signed.exe";
    const fs::path key = scratch.path() / "key.pem";
    const fs::path certificate = scratch.path() / "certificate.pem";
    ASSERT_EQ(run_packer({"pack", app.string(), "-o", exe.string()}).status, 0);
    // Makes a new key and a certificate signed with that same key, valid for two days, which is
    // ample for one run. -nodes leaves the key without a passphrase, so that the signing step does
    // not stop to ask for one.
    const command_result made = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                             key.string(), "-out", certificate.string(), "-days", "2", "-subj",
                                             "/CN=onefile test"});
    ASSERT_EQ(made.status, 0) << made.standard_error;
    // Writes the signed program to a second file and leaves the first as it was, because the two
    // are compared below.
    const command_result signing = run_program({"osslsigncode", "sign", "-certs", certificate.string(), "-key",
                                                key.string(), "-in", exe.string(), "-out", signed_exe.string()});
    ASSERT_EQ(signing.status, 0) << signing.standard_output << signing.standard_error;
    // The signature is added to the file, so the signed one has to be larger; equal sizes would
    // mean that nothing was attached.
    EXPECT_GT(fs::file_size(signed_exe), fs::file_size(exe));

    // The certificate is its own root; trusting it lets the tool verify the
    // whole chain rather than stop at an untrusted root.
    const command_result verified =
        run_program({"osslsigncode", "verify", "-CAfile", certificate.string(), "-in", signed_exe.string()});
    EXPECT_EQ(verified.status, 0) << verified.standard_output << verified.standard_error;
    EXPECT_NE(verified.standard_output.find("Signature verification: ok"), std::string::npos)
        << verified.standard_output;
    // Copies of the labels that osslsigncode prints, blanks included. The assertions below report
    // the full output when they are not found, which tells a changed label from a failed
    // verification.
    const std::string current = "Current message digest    : ";
    const std::string calculated = "Calculated message digest : ";
    const std::size_t current_at = verified.standard_output.find(current);
    const std::size_t calculated_at = verified.standard_output.find(calculated);
    ASSERT_NE(current_at, std::string::npos) << verified.standard_output;
    ASSERT_NE(calculated_at, std::string::npos) << verified.standard_output;
    // Returns the rest of the line that starts at the given position. The caller passes the
    // position after the label, so only the digest remains and the two can be compared although
    // their labels differ.
    const auto digest_at = [&verified](std::size_t at) {
        return verified.standard_output.substr(at, verified.standard_output.find('\n', at) - at);
    };
    // The first is the digest stored in the signature, the second the one worked out from the file
    // as it stands. They agree only if the signed range matches what is in the executable.
    EXPECT_EQ(digest_at(current_at + current.size()), digest_at(calculated_at + calculated.size()));

    // The certificate table now stands after the attached data, so list can no longer count on the
    // data ending with the file. The unsigned executable gives the listing to compare with.
    const command_result before = run_packer({"list", exe.string()});
    const command_result after = run_packer({"list", signed_exe.string()});
    EXPECT_EQ(after.status, 0) << after.standard_error;
    EXPECT_EQ(after.standard_output, before.standard_output);
    // Equal listings alone would also be had from two empty ones, so the text itself is checked as
    // well: 100 * 1024 = 102400 bytes for big.bin after the main module.
    EXPECT_EQ(after.standard_output,
              std::to_string(main_module_image().size()) + "\thello.dll\n102400\tdata\\big.bin\n");
}

}  // namespace
