/*
 * Resolves typed CLI lines against a fixed list of commands, each a sequence of words, and works
 * out what Tab should do. Both resolve and complete match each typed word, ignoring case, as a
 * prefix of the command word at the same position. resolve narrows the command list word by word
 * and rejects abbreviations that fit several different words. complete gathers the words that may
 * follow the ones already typed. splitWords turns a raw line into the words both of them expect.
 */
#include "command_table.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace skarvel::sim {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// An empty prefix fits every word, and a prefix longer than the word never fits.
bool startsWithNoCase(const std::string &word, const std::string &prefix) {
    if (prefix.size() > word.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(word[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// True when the first count typed words are prefixes of the command's first count words;
// abbreviations are not checked for ambiguity here.
bool prefixMatches(const Words &command, const Words &words, std::size_t count) {
    if (command.size() < count || words.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!startsWithNoCase(command[i], words[i]))
            return false;
    }
    return true;
}

// Needs a non-empty set, since it starts from the first element; complete calls it only with two
// or more candidates. The comparison is case-sensitive, e.g. {"verbose", "version"} gives "ver".
std::string commonPrefix(const std::set<std::string> &words) {
    std::string prefix = *words.begin();
    for (const auto &w : words) {
        std::size_t n = 0;
        while (n < prefix.size() && n < w.size() && prefix[n] == w[n])
            ++n;
        prefix.resize(n);
    }
    return prefix;
}

} // namespace

// Spaces and tabs separate words; runs of them, and leading or trailing blanks, yield no empty
// words.
Words splitWords(const std::string &line) {
    Words words;
    std::string current;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!current.empty())
                words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        words.push_back(current);
    return words;
}

CommandTable::CommandTable(std::vector<Words> commands) : m_commands(std::move(commands)) {}

// With the commands "show version" and "show vlan", "sh ver" keeps both after "sh" and then only
// "version" fits "ver", so the result is Unique. "show v" fits two distinct words and is
// Ambiguous, and "show" alone is Incomplete.
CommandTable::Resolution CommandTable::resolve(const Words &words, bool allowArguments) const {
    std::vector<const Words *> alive;
    for (const auto &command : m_commands)
        alive.push_back(&command);

    for (std::size_t i = 0; i < words.size(); ++i) {
        std::vector<const Words *> next;
        std::set<std::string> distinct;
        for (const Words *command : alive) {
            if (command->size() > i && startsWithNoCase((*command)[i], words[i])) {
                next.push_back(command);
                distinct.insert((*command)[i]);
            }
        }
        // With allowArguments, "hostname Bench-SW" fails on its second word, but the one-word
        // command "hostname" is still alive with size 1, so it is returned without its arguments.
        if (next.empty()) {
            if (allowArguments) {
                // The rest of the line is the arguments of a command already complete.
                for (const Words *command : alive) {
                    if (command->size() == i)
                        return {Match::Unique, *command};
                }
            }
            return {Match::Unknown, {}};
        }
        if (distinct.size() > 1) {
            // An abbreviation that fits several words is ambiguous, unless it is one of them in full.
            auto full = std::find_if(distinct.begin(), distinct.end(), [&](const std::string &word) {
                // Equal length plus a case-insensitive prefix means equal ignoring case, e.g.
                // "interface" typed beside "interfaces"; only commands with that exact word stay
                // alive.
                return word.size() == words[i].size() && startsWithNoCase(word, words[i]);
            });
            if (full == distinct.end())
                return {Match::Ambiguous, {}};
            std::erase_if(next, [&](const Words *command) { return (*command)[i] != *full; });
        }
        alive = std::move(next);
    }
    for (const Words *command : alive) {
        if (command->size() == words.size())
            return {Match::Unique, *command};
    }
    return {Match::Incomplete, {}};
}

CommandTable::Completion CommandTable::complete(const std::string &line) const {
    Words words = splitWords(line);
    // Only a trailing space starts a new word; otherwise the last word is the one being completed,
    // and it is removed before the earlier words are matched.
    const bool newWord = line.empty() || line.back() == ' ';
    std::string current;
    if (!newWord) {
        current = words.back();
        words.pop_back();
    }
    const std::size_t index = words.size();

    std::set<std::string> candidates;
    bool completeHere = false;
    for (const auto &command : m_commands) {
        if (!prefixMatches(command, words, index))
            continue;
        if (command.size() == index)
            completeHere = true;
        if (command.size() > index && startsWithNoCase(command[index], current)) {
            candidates.insert(command[index]);
        }
    }

    Completion result;
    if (candidates.empty())
        return result;
    // With "show version" and "show vlan", "sh" has one candidate and appends "ow ". "show v" has
    // no common prefix beyond "v", so it lists both, and "show " lists both as well.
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
    // "<cr>" shows that the typed words already form a whole command.
    if (completeHere)
        result.list.push_back("<cr>");
    return result;
}

} // namespace skarvel::sim
