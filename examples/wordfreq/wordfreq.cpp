// An ordinary command-line program, which knows nothing of onefile: it
// counts the words of its standard input, or of the files named on its
// command line, leaves out the common words listed in stopwords.txt beside
// its own executable, and prints the most frequent ones with their counts,
// ten unless a number is given with -n. Returns 0, 1 when a file cannot be
// read, 2 for a bad command line.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The folder of this program's own file, where its data lies: found from
// the program's path, as programs do, not from the current directory.
std::string own_folder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return ".";
    }
    const std::string whole(path, length);
    return whole.substr(0, whole.find_last_of("\\/"));
}

void count_words(std::istream& in, const std::set<std::string>& ignored, std::map<std::string, long>& counts) {
    std::string word;
    for (char c; in.get(c);) {
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            counts[word] += ignored.count(word) == 0 ? 1 : 0;
            word.clear();
        }
    }
    if (!word.empty()) {
        counts[word] += ignored.count(word) == 0 ? 1 : 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t shown = 10;
    int first_file = 1;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        char* end = nullptr;
        shown = std::strtoul(argv[2], &end, 10);
        if (*end != '\0') {
            std::fprintf(stderr, "usage: wordfreq [-n COUNT] [FILE...]\n");
            return 2;
        }
        first_file = 3;
    }
    std::set<std::string> ignored;
    std::ifstream stopwords(own_folder() + "\\stopwords.txt");
    for (std::string word; stopwords >> word;) {
        ignored.insert(word);
    }
    std::printf("%zu common words left out (from %s\\stopwords.txt)\n", ignored.size(), own_folder().c_str());

    std::map<std::string, long> counts;
    int status = 0;
    if (first_file == argc) {
        count_words(std::cin, ignored, counts);
    }
    for (int i = first_file; i < argc; ++i) {
        std::ifstream file(argv[i]);
        if (!file) {
            std::fprintf(stderr, "wordfreq: cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        count_words(file, ignored, counts);
    }
    std::vector<std::pair<std::string, long>> ranked;
    for (const auto& entry : counts) {
        if (entry.second > 0) {
            ranked.push_back(entry);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < ranked.size() && i < shown; ++i) {
        std::printf("%6ld  %s\n", ranked[i].second, ranked[i].first.c_str());
    }
    return status;
}
