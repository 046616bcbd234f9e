// Writes one of the benchmark's application trees, always the same bytes for
// the same kind: every choice comes from a fixed seed through integer
// arithmetic only, so no library version or floating-point detail changes the
// tree from one machine to the next.
//
//   make_tree small|medium|large DIR
//
// DIR must not exist yet. The main module is not written here; the benchmark
// copies its own beside these files.
//
// The files imitate what applications carry: text (configuration, scripts,
// documents), machine code (recurring instruction snippets, addresses, padding,
// string tables) and media that no compressor shrinks. Sizes are skewed (many
// small files, a few large ones), and a few files are near-copies of others,
// as the same library or licence often ships twice.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t mebibyte = 1ull << 20;
constexpr std::uint64_t kibibyte = 1ull << 10;
constexpr std::size_t write_block = 1 << 20;

// splitmix64: seeds the generator and derives per-file seeds.
std::uint64_t mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xoshiro256**: the stream every choice is drawn from.
struct generator {
    std::uint64_t s[4];
    explicit generator(std::uint64_t seed) {
        for (std::uint64_t& word : s) {
            word = mix(seed);
        }
    }
    std::uint64_t next() {
        const std::uint64_t result = rotate(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotate(s[3], 45);
        return result;
    }
    // Uniform in [0, bound); bound > 0. The tiny bias of the modulo does not
    // matter for test data.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }
    bool chance(unsigned percent) { return below(100) < percent; }
    static std::uint64_t rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
};

// Draws indexes 0..n-1 with weights proportional to 1/(i+1) (Zipf's law), as
// word and instruction frequencies fall off.
struct zipf_table {
    std::vector<std::uint64_t> cumulative;
    explicit zipf_table(std::size_t n) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            total += (1ull << 32) / (i + 1);
            cumulative.push_back(total);
        }
    }
    std::size_t draw(generator& random) const {
        const std::uint64_t point = random.below(cumulative.back());
        return static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), point) -
                                        cumulative.begin());
    }
};

enum class content_kind { text, code, media };

// What a whole tree shares: its words, the phrases that recur in its texts
// (markup, boilerplate) and its instruction snippets.
struct vocabulary {
    std::vector<std::string> words;
    zipf_table word_frequency;
    std::vector<std::string> phrases;
    zipf_table phrase_frequency;
    std::vector<std::string> snippets;
    zipf_table snippet_frequency;
    vocabulary(generator& random, std::size_t word_count, std::size_t phrase_count, std::size_t snippet_count)
        : word_frequency(word_count), phrase_frequency(phrase_count), snippet_frequency(snippet_count) {
        // Names that Windows reserves for devices never become words, since
        // words also name files and directories.
        const char* reserved[] = {"con", "prn", "aux", "nul"};
        while (words.size() < word_count) {
            std::string word;
            const std::size_t length = random.between(2, 5) + random.below(6);
            for (std::size_t i = 0; i < length; ++i) {
                word += static_cast<char>('a' + random.below(26));
            }
            const bool is_reserved =
                std::any_of(std::begin(reserved), std::end(reserved), [&](const char* name) { return word == name; });
            if (!is_reserved && std::find(words.begin(), words.end(), word) == words.end()) {
                words.push_back(word);
            }
        }
        for (std::size_t i = 0; i < phrase_count; ++i) {
            std::string phrase;
            const std::size_t length = random.between(2, 8);
            for (std::size_t j = 0; j < length; ++j) {
                phrase += words[word_frequency.draw(random)] + (random.chance(20) ? ", " : " ");
            }
            phrases.push_back(phrase);
        }
        // Opcode-like bytes recur far more often than others.
        const unsigned char common_bytes[] = {0x00, 0x48, 0x89, 0x8B, 0xFF, 0xE8, 0x24, 0x83, 0x0F, 0x45, 0x4C, 0xC3};
        for (std::size_t i = 0; i < snippet_count; ++i) {
            std::string snippet;
            const std::size_t length = random.between(2, 12);
            for (std::size_t j = 0; j < length; ++j) {
                snippet += static_cast<char>(random.chance(50) ? common_bytes[random.below(sizeof(common_bytes))]
                                                               : random.below(256));
            }
            snippets.push_back(snippet);
        }
    }
};

void append_text(std::string& out, std::size_t size, const vocabulary& words, generator& random) {
    while (out.size() < size) {
        out.append(random.below(4) * 2, ' ');
        const std::size_t count = random.between(3, 14);
        for (std::size_t i = 0; i < count; ++i) {
            if (random.chance(40)) {
                out += words.phrases[words.phrase_frequency.draw(random)];
                continue;
            }
            out += words.words[words.word_frequency.draw(random)];
            if (random.chance(3)) {
                out += std::to_string(random.below(100000));
            }
            out += random.chance(8) ? (random.chance(50) ? ", " : " = ") : " ";
        }
        out += ".\n";
    }
    out.resize(size);
}

void append_code(std::string& out, std::size_t size, const vocabulary& words, generator& random) {
    // Addresses within one module share their high bytes.
    const std::uint32_t image_base = static_cast<std::uint32_t>(random.below(256)) << 16;
    while (out.size() < size) {
        const std::uint64_t pick = random.below(100);
        if (pick < 83) {
            out += words.snippets[words.snippet_frequency.draw(random)];
        } else if (pick < 93) {
            const std::uint32_t address = image_base + static_cast<std::uint32_t>(random.below(1u << 16));
            for (int shift = 0; shift < 32; shift += 8) {
                out += static_cast<char>((address >> shift) & 0xFF);
            }
        } else if (pick < 97) {
            out.append(random.between(1, 48), '\0');
        } else {
            out += words.words[words.word_frequency.draw(random)];
            out += '\0';
        }
    }
    out.resize(size);
}

void append_media(std::string& out, std::size_t size, generator& random) {
    while (out.size() < size) {
        const std::uint64_t bits = random.next();
        out.append(reinterpret_cast<const char*>(&bits), sizeof(bits));
    }
    out.resize(size);
}

struct file_plan {
    std::string path;  // relative, with '/'
    content_kind kind;
    std::uint64_t size;
    std::uint64_t seed;
    bool near_copy;  // same seed as an earlier file, with a few bytes changed
};

bool make_directories(const std::string& root, const std::string& relative) {
    std::string path = root;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        path += "/" + relative.substr(start, end - start);
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool write_file(const std::string& root, const file_plan& file, const vocabulary& words) {
    const std::size_t slash = file.path.rfind('/');
    if (slash != std::string::npos && !make_directories(root, file.path.substr(0, slash))) {
        return false;
    }
    std::ofstream out(root + "/" + file.path, std::ios::binary);
    generator random(file.seed);
    std::string block;
    std::uint64_t left = file.size;
    while (left > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, write_block));
        block.clear();
        switch (file.kind) {
        case content_kind::text: append_text(block, count, words, random); break;
        case content_kind::code: append_code(block, count, words, random); break;
        case content_kind::media: append_media(block, count, random); break;
        }
        // A near-copy differs every 64 KiB, as a rebuilt library differs in
        // its timestamps, checksums and version strings.
        if (file.near_copy) {
            for (std::size_t at = 0; at < block.size(); at += 64 * kibibyte) {
                block[at] = static_cast<char>(block[at] ^ 0x55);
            }
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        left -= count;
    }
    out.close();
    return static_cast<bool>(out);
}

const char* extension_for(content_kind kind, generator& random) {
    static const char* const text[] = {".txt", ".xml", ".json", ".ini", ".html", ".css", ".js", ".py", ".md", ".csv"};
    static const char* const code[] = {".dll", ".dll", ".dll", ".exe", ".pyd", ".bin"};
    static const char* const media[] = {".png", ".jpg", ".ogg", ".zip"};
    switch (kind) {
    case content_kind::text: return text[random.below(std::size(text))];
    case content_kind::code: return code[random.below(std::size(code))];
    case content_kind::media: return media[random.below(std::size(media))];
    }
    return "";
}

// A size between 2^low and 2^(high+1) with every power of two equally likely:
// many small files and a few large ones.
std::uint64_t skewed_size(generator& random, unsigned low, unsigned high) {
    const unsigned exponent = static_cast<unsigned>(random.between(low, high));
    return (1ull << exponent) + random.below(1ull << exponent);
}

// Scales the sizes so that they add up to about total.
void scale_sizes(std::vector<file_plan>& files, std::uint64_t total) {
    std::uint64_t sum = 0;
    for (const file_plan& file : files) {
        sum += file.size;
    }
    for (file_plan& file : files) {
        file.size = static_cast<std::uint64_t>(static_cast<unsigned __int128>(file.size) * total / sum);
    }
}

content_kind pick_kind(generator& random, unsigned text_percent, unsigned code_percent) {
    const std::uint64_t pick = random.below(100);
    return pick < text_percent                  ? content_kind::text
           : pick < text_percent + code_percent ? content_kind::code
                                                : content_kind::media;
}

// Turns some files into near-copies of earlier ones that are not media: the
// same file name in another of the given directories.
void add_near_copies(std::vector<file_plan>& files, const std::vector<std::string>& directories,
                     generator& random, unsigned percent) {
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (!random.chance(percent)) {
            continue;
        }
        const file_plan& original = files[random.below(i)];
        const std::string directory = directories[random.below(directories.size())];
        const std::size_t slash = original.path.rfind('/');
        const std::string name = slash == std::string::npos ? original.path : original.path.substr(slash + 1);
        const std::string path = directory.empty() ? name : directory + "/" + name;
        const bool taken =
            std::any_of(files.begin(), files.end(), [&](const file_plan& other) { return other.path == path; });
        if (original.kind != content_kind::media && !original.near_copy && !taken) {
            files[i] = {path, original.kind, original.size, original.seed, true};
        }
    }
}

std::vector<file_plan> plan_small(generator& random) {
    return {
        {"support.dll", content_kind::code, 200 * kibibyte, random.next(), false},
        {"readme.txt", content_kind::text, 4 * kibibyte, random.next(), false},
        {"config/settings.ini", content_kind::text, 1 * kibibyte, random.next(), false},
        {"data/strings.json", content_kind::text, 24 * kibibyte, random.next(), false},
        {"data/logo.png", content_kind::media, 8 * kibibyte, random.next(), false},
    };
}

// About 1,500 files in about 120 directories up to 5 levels deep, about 60 MB.
std::vector<file_plan> plan_medium(generator& random, const vocabulary& words) {
    constexpr std::size_t directory_count = 120;
    constexpr std::size_t file_count = 1500;
    constexpr unsigned maximum_depth = 5;
    struct directory {
        std::string path;
        unsigned depth;
        std::uint64_t weight;
    };
    std::vector<directory> directories = {{"", 0, 4}};
    while (directories.size() < directory_count) {
        const directory& parent = directories[random.below(directories.size())];
        if (parent.depth >= maximum_depth) {
            continue;
        }
        const std::string name = words.words[random.below(words.words.size())];
        const std::string path = parent.path.empty() ? name : parent.path + "/" + name;
        const bool taken = std::any_of(directories.begin(), directories.end(),
                                       [&](const directory& other) { return other.path == path; });
        if (!taken) {
            directories.push_back({path, parent.depth + 1, random.between(1, 8)});
        }
    }
    std::uint64_t total_weight = 0;
    for (const directory& each : directories) {
        total_weight += each.weight;
    }
    std::vector<file_plan> files;
    while (files.size() < file_count) {
        std::uint64_t point = random.below(total_weight);
        std::size_t index = 0;
        while (point >= directories[index].weight) {
            point -= directories[index++].weight;
        }
        const content_kind kind = pick_kind(random, 55, 39);
        std::string name = words.words[random.below(words.words.size())];
        if (random.chance(40)) {
            name += "_" + std::to_string(random.below(100));
        }
        name += extension_for(kind, random);
        const std::string path = directories[index].path.empty() ? name : directories[index].path + "/" + name;
        const bool taken =
            std::any_of(files.begin(), files.end(), [&](const file_plan& other) { return other.path == path; });
        if (taken) {
            continue;
        }
        // Machine code and media run larger than text; a few files are empty.
        const std::uint64_t size = random.chance(1)                  ? 0
                                   : kind == content_kind::text ? skewed_size(random, 8, 17)
                                                                 : skewed_size(random, 10, 21);
        files.push_back({path, kind, size, random.next(), false});
    }
    std::vector<std::string> directory_paths;
    for (const directory& each : directories) {
        directory_paths.push_back(each.path);
    }
    add_near_copies(files, directory_paths, random, 3);
    scale_sizes(files, 60 * mebibyte);
    return files;
}

// About 20 files, about 600 MB.
std::vector<file_plan> plan_large(generator& random) {
    constexpr std::size_t file_count = 20;
    const char* const directories[] = {"bin", "lib", "data", "data/models", "assets", "assets/video"};
    std::vector<file_plan> files;
    for (std::size_t i = 0; i < file_count; ++i) {
        const content_kind kind = pick_kind(random, 30, 45);
        const std::string path = std::string(directories[random.below(std::size(directories))]) + "/part" +
                                 std::to_string(i) + extension_for(kind, random);
        files.push_back({path, kind, skewed_size(random, 20, 26), random.next(), false});
    }
    add_near_copies(files, std::vector<std::string>(std::begin(directories), std::end(directories)), random, 10);
    scale_sizes(files, 600 * mebibyte);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int usage_exit_code = 2;
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_tree small|medium|large DIR\n");
        return usage_exit_code;
    }
    const std::string kind = argv[1];
    const std::string root = argv[2];
    // One seed per kind, so that each tree stays the same when another changes.
    const std::uint64_t seed = kind == "small" ? 1 : kind == "medium" ? 2 : kind == "large" ? 3 : 0;
    if (seed == 0) {
        std::fprintf(stderr, "make_tree: unknown kind '%s'\n", kind.c_str());
        return usage_exit_code;
    }
    if (mkdir(root.c_str(), 0755) != 0) {
        std::fprintf(stderr, "make_tree: cannot create %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }
    generator random(seed);
    const vocabulary words(random, 4096, 512, 1024);
    const std::vector<file_plan> files =
        kind == "small" ? plan_small(random) : kind == "medium" ? plan_medium(random, words) : plan_large(random);
    for (const file_plan& file : files) {
        if (!write_file(root, file, words)) {
            std::fprintf(stderr, "make_tree: cannot write %s/%s\n", root.c_str(), file.path.c_str());
            return 1;
        }
    }
    return 0;
}
