// A page is built here, and this is the one place where a value enters HTML: every value (a serial number, a
// status text, a log line: all of it comes from the line) goes through text() or query(), escaped; markup is
// only ever a string literal of the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

// `value` as HTML text or a quoted attribute's value: & < > " ' escaped, control characters other than TAB
// and LF shown as U+FFFD, invalid UTF-8 likewise.
std::string escape(std::string_view value);
// `value` percent-encoded for a URL's query (then escaped as HTML when it is put in).
std::string queryEncode(std::string_view value);

class Html {
public:
    // Markup: a literal of the program only (no value can be passed as markup).
    template <std::size_t N> Html &operator<<(const char (&markup)[N]) {
        m_out.append(markup, N - 1);
        return *this;
    }
    // One of two literals.
    template <std::size_t N, std::size_t M> Html &either(bool first, const char (&a)[N], const char (&b)[M]) {
        return first ? *this << a : *this << b;
    }
    Html &text(std::string_view value) {
        m_out += escape(value);
        return *this;
    }
    // A query value of a link ("/unit?serial=" then this).
    Html &query(std::string_view value) {
        m_out += escape(queryEncode(value));
        return *this;
    }
    Html &num(long long n) {
        m_out += std::to_string(n);
        return *this;
    }
    // A number with one decimal (SVG coordinates).
    Html &dec(double n);
    // Another page part, built the same way.
    Html &part(const Html &other) {
        m_out += other.m_out;
        return *this;
    }
    const std::string &str() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

} // namespace web
