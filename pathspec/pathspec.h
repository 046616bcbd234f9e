// Run-time path specifications: bounded wide-string appends, environment
// access, the random suffix and the expansion of path templates such as
// "{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}".
#pragma once

#include <cstddef>
#include <cstdint>

// Capacities shared by the launcher, in UTF-16 code units with the terminator.
inline constexpr std::size_t path_capacity = 4096;
// The launcher's own executable path: at most 4096 code units and the
// terminator.
inline constexpr std::size_t executable_path_capacity = 4097;
inline constexpr std::size_t env_name_capacity = 40;
inline constexpr std::size_t env_value_capacity = 32768;
inline constexpr std::size_t random_suffix_capacity = 16;
inline constexpr std::size_t random_suffix_length = 11;
// The pseudo-random bytes behind one suffix.
inline constexpr std::size_t random_byte_count = 8;
// The suffix's characters: base64url (RFC 4648, section 5), safe in file
// names and URLs, each standing for six bits; the last one takes the final
// bits of the bytes followed by zero bits.
inline constexpr wchar_t random_suffix_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr unsigned random_suffix_bits_per_character = 6;
inline constexpr unsigned random_suffix_bits_per_byte = 8;
inline constexpr unsigned random_suffix_padding_bits =
    random_suffix_length * random_suffix_bits_per_character - random_byte_count * random_suffix_bits_per_byte;
static_assert(random_suffix_padding_bits < random_suffix_bits_per_character);
// Room for a variable name between braces; no recognised name is longer
// than 15 characters.
inline constexpr std::size_t spec_name_capacity = 1024;

// Bounded appends over NUL-terminated wide text in a buffer of `capacity`
// code units (terminator included). They return false, leaving the buffer
// as it was, when the text and its terminator do not fit.
bool append_char(wchar_t* buffer, std::size_t capacity, wchar_t c);
bool append_text(wchar_t* buffer, std::size_t capacity, const wchar_t* text);
// Replaces the buffer's text by text, or returns false and leaves it unchanged.
bool copy_text(wchar_t* buffer, std::size_t capacity, const wchar_t* text);
// Appends value in decimal, with leading zeros up to minimum_digits digits.
bool append_decimal(wchar_t* buffer, std::size_t capacity, std::uint64_t value, std::size_t minimum_digits = 1);

// The long-path forms of a drive path ("\\?\C:\...") and of a network
// path ("\\?\UNC\server\share\..."), which take paths past MAX_PATH.
inline constexpr wchar_t long_path_prefix[] = L"\\\\?\\";
inline constexpr std::size_t long_path_prefix_length = 4;
inline constexpr wchar_t long_unc_prefix[] = L"\\\\?\\UNC\\";
inline constexpr std::size_t long_unc_prefix_length = 8;

// The variables through which a run hands its identity, its folders and
// the name the user typed to its child and to the application, each
// spelled here once.
inline constexpr char parent_variable[] = "TIRGOS_ONEFILE_PARENT";
inline constexpr char start_variable[] = "TIRGOS_ONEFILE_START";
inline constexpr char time_us_variable[] = "TIRGOS_ONEFILE_TIME_US";
inline constexpr char random_variable[] = "TIRGOS_ONEFILE_RANDOM";
inline constexpr char directory_variable[] = "TIRGOS_ONEFILE_DIRECTORY";
inline constexpr char original_argv0_variable[] = "TIRGOS_ORIGINAL_ARGV0";
inline constexpr char target_variable[] = "TIRGOS_ONEFILE_TARGET";
inline constexpr char release_variable[] = "TIRGOS_ONEFILE_RELEASE";

// "%ld" of a 32-bit process id: ten digits, a sign and the terminator.
inline constexpr std::size_t process_id_text_capacity = 16;

// This process's id in decimal, as "%ld" writes it: what
// TIRGOS_ONEFILE_PARENT and the names of a run's folders carry.
void format_process_id(wchar_t (&text)[process_id_text_capacity]);

// ---------------------------------------------------------------------------
// Environment access. Names are narrow ASCII constants, widened byte by byte
// into a buffer of env_name_capacity; values are wide.
//
// A name longer than env_name_capacity - 1 characters, or holding a byte that
// does not convert to exactly one wide character in the current locale, is
// refused: a read gives null and a write gives false, and the environment is
// neither read nor changed.

// The value of the variable as a heap copy (_wcsdup) that the caller owns, or
// null when the variable is missing, is set to the empty string, holds more
// than env_value_capacity - 1 characters, or the copy cannot be allocated.
wchar_t* read_env_var_wide(const wchar_t* name);
wchar_t* read_env_var(const char* name);

// Sets the variable to value, or removes it when value is null. Returns
// whether SetEnvironmentVariableW accepted the change. An empty value sets
// the variable to the empty string, which later reads report as null.
bool write_env_var(const char* name, const wchar_t* value);

// Gives the C runtime's own copy of the environment, which it took at this
// process's start, the variable's value as the process environment now holds
// it (removed when missing there). Code that shares the launcher's runtime
// then reads what a process started now would read. Returns whether the
// runtime took it; a value that cannot be read whole counts as missing.
bool mirror_env_var_into_runtime(const char* name);

// ---------------------------------------------------------------------------
// Random suffix: eleven base64url characters (A-Z a-z 0-9 - _, no padding)
// that tell apart the target directories of runs sharing a process id and a
// microsecond value.

// Writes a fresh suffix and its terminator into out, which holds at least
// random_suffix_length + 1 characters. Seeded from the performance counter,
// the stack address of the variable that receives it and the process id, so
// that processes started in the same instant still tend to differ.
void make_random_suffix(wchar_t* out);

// The seed make_random_suffix derives from its three readings: the XOR of
// both 32-bit halves of counter and of address and of process_id, with 0
// replaced by 1 because xorshift never leaves the zero state.
std::uint32_t random_suffix_seed_from(std::uint64_t counter, std::uint64_t address,
                                      std::uint32_t process_id);

// Writes the random_byte_count bytes of a non-zero seed into bytes: byte i
// is the low byte of the state after step i of xorshift32 (shifts 13, 17, 5).
void random_bytes_from_seed(std::uint32_t seed, unsigned char* bytes);

// Writes the suffix of a non-zero seed (its bytes in base64url) and its
// terminator into out, which holds at least random_suffix_length + 1.
void random_suffix_from_seed(std::uint32_t seed, wchar_t* out);

// ---------------------------------------------------------------------------
// Path specification expansion.

// The build-time strings behind {COMPANY}, {PRODUCT} and {VERSION} (also
// {FILE_VERSION} and {PRODUCT_VERSION}). Empty until the driver points them
// at the strings that the packer wrote into the executable; a test program
// points them at its own.
extern const wchar_t* build_company;
extern const wchar_t* build_product;
extern const wchar_t* build_version;

// The running executable's module file name (GetModuleFileNameW), a full
// path; asked once and kept. Null when the system cannot name it whole
// within path_capacity - 1 code units.
const wchar_t* executable_module_name();

// Expands spec into output, a buffer of capacity code units (terminator
// included). "{NAME}" stands for the variable NAME, matched without regard
// to case: TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR,
// COMPANY, PRODUCT, VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US,
// TIME. Every other character is literal, "}" outside a name included; a
// "{" discards a name still open, and a name never closed is dropped.
// {HOME} is %USERPROFILE% and {CACHE_DIR} %LOCALAPPDATA% where that names
// an existing folder by a full path, a drive and "\" or "\\", and the
// shell's profile or local application data folder otherwise. After {TEMP},
// {HOME} and {CACHE_DIR} every backslash at the end of the output is removed.
//
// PID, TIME, TIME_US and RANDOM are the run's identity: each is taken from
// TIRGOS_ONEFILE_PARENT, _START, _TIME_US or _RANDOM when that variable holds
// a value; otherwise it is made, and all but PID are stored in their variable
// before they are appended, so a later expansion and every child process see
// the same values.
//
// Returns true when the whole spec was expanded. Returns false, with the
// output not to be used (but never written past capacity), when:
// - capacity is 0, or a literal character or a value does not fit whole
//   (a value is never cut short; {TEMP} must fit as GetTempPathW reports it,
//   before its trailing backslashes go, and {PROGRAM_BASE} and {PROGRAM_DIR}
//   need room for all of the executable's path);
// - a name matches no variable: an empty name, or one longer than
//   spec_name_capacity - 1 characters, never does;
// - the temporary directory cannot be had (GetTempPathW fails or needs more
//   room than remains), or the profile or local application data folder;
// - the executable's path is missing for PROGRAM, PROGRAM_BASE or
//   PROGRAM_DIR;
// - TIRGOS_ONEFILE_PARENT holds a character that is not a decimal digit.
// Values stored before a failure stay stored.
bool expand_path_spec(wchar_t* output, const wchar_t* spec, std::uint64_t capacity);

// As expand_path_spec, with version in place of build_version for
// {VERSION}, {FILE_VERSION} and {PRODUCT_VERSION}: what a template names
// for every version of a build at once, given a version that no real one
// holds.
bool expand_path_spec_with_version(wchar_t* output, const wchar_t* spec, std::uint64_t capacity,
                                   const wchar_t* version);
