#include "command_table.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace skarvel::sim {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWithNoCase(const std::string& word, const std::string& prefix) {
    if (prefix.size() > word.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(word[i]) != lower(prefix[i])) return false;
    }
    return true;
}

bool prefixMatches(const Words& command, const Words& words, std::size_t count) {
    if (command.size() < count || words.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!startsWithNoCase(command[i], words[i])) return false;
    }
    return true;
}

std::string commonPrefix(const std::set<std::string>& words) {
    std::string prefix = *words.begin();
    for (const auto& w : words) {
        std::size_t n = 0;
        while (n < prefix.size() && n < w.size() && prefix[n] == w[n]) ++n;
        prefix.resize(n);
    }
    return prefix;
}

}  // namespace

Words splitWords(const std::string& line) {
    Words words;
    std::string current;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!current.empty()) words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

CommandTable::CommandTable(std::vector<Words> commands) : commands_(std::move(commands)) {}

CommandTable::Resolution CommandTable::resolve(const Words& words, bool allowArguments) const {
    std::vector<const Words*> exact;
    bool longer = false;
    for (const auto& command : commands_) {
        if (allowArguments) {
            if (words.size() >= command.size() && prefixMatches(command, words, command.size())) {
                exact.push_back(&command);
            } else if (command.size() > words.size() && prefixMatches(command, words, words.size())) {
                longer = true;
            }
            continue;
        }
        if (!prefixMatches(command, words, words.size())) continue;
        if (command.size() == words.size()) {
            exact.push_back(&command);
        } else {
            longer = true;
        }
    }
    if (allowArguments && exact.size() > 1) {
        // Prefer the longest command ("no shutdown" over "no").
        std::size_t best = 0;
        for (const Words* c : exact) best = std::max(best, c->size());
        std::erase_if(exact, [best](const Words* c) { return c->size() != best; });
    }
    if (exact.size() > 1) {
        // A word typed in full beats abbreviations of longer words ("show interface" vs "show interfaces").
        std::vector<const Words*> full;
        for (const Words* c : exact) {
            bool allFull = true;
            for (std::size_t i = 0; i < c->size(); ++i) {
                if ((*c)[i].size() != words[i].size()) allFull = false;
            }
            if (allFull) full.push_back(c);
        }
        if (full.size() == 1) exact = full;
    }
    if (exact.size() == 1) return {Match::Unique, *exact.front()};
    if (exact.size() > 1) return {Match::Ambiguous, {}};
    if (longer) return {Match::Incomplete, {}};
    return {Match::Unknown, {}};
}

CommandTable::Completion CommandTable::complete(const std::string& line) const {
    Words words = splitWords(line);
    const bool newWord = line.empty() || line.back() == ' ';
    std::string current;
    if (!newWord) {
        current = words.back();
        words.pop_back();
    }
    const std::size_t index = words.size();

    std::set<std::string> candidates;
    bool completeHere = false;
    for (const auto& command : commands_) {
        if (!prefixMatches(command, words, index)) continue;
        if (command.size() == index) completeHere = true;
        if (command.size() > index && startsWithNoCase(command[index], current)) {
            candidates.insert(command[index]);
        }
    }

    Completion result;
    if (candidates.empty()) return result;
    if (!newWord) {
        if (candidates.size() == 1) {
            result.append = candidates.begin()->substr(current.size()) + " ";
            return result;
        }
        std::string prefix = commonPrefix(candidates);
        if (prefix.size() > current.size()) {
            result.append = prefix.substr(current.size());
            return result;
        }
    } else if (candidates.size() == 1 && !completeHere) {
        result.append = *candidates.begin() + " ";
        return result;
    }
    result.list.assign(candidates.begin(), candidates.end());
    if (completeHere) result.list.push_back("<cr>");
    return result;
}

}  // namespace skarvel::sim
