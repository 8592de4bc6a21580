// The request head a listener sends before the stream starts: the request line and header
// lines up to the blank line. Only what the server needs is taken from it (the method); the
// header lines are checked for shape and otherwise ignored.
//
// The head arrives from the network in pieces; Parse is called on everything received so far
// and answers whether more is needed. Limits keep a listener from holding memory or the server:
// at most kMaxHeadBytes before the blank line.
//
// Threads: one thread at a time (a value type).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CHttpRequestHead {
public:
    static constexpr size_t kMaxHeadBytes = 8192;

    enum class Result {
        Incomplete,  // no blank line yet, within the limit
        Get,         // a whole, well-formed GET head
        NotGet,      // a well-formed head of another method
        Malformed,   // not an HTTP request head
        TooLarge,    // no blank line within kMaxHeadBytes
    };

    // Looks at the bytes received so far (from the start of the connection).
    Result Parse(std::string_view received);

    // After Get or NotGet: the method and the target of the request line.
    const std::string& GetMethod() const { return m_method; }
    const std::string& GetTarget() const { return m_target; }
    // Bytes of the head including its blank line (after Get or NotGet).
    size_t GetHeadBytes() const { return m_headBytes; }

private:
    Result ParseRequestLine(std::string_view line);

    std::string m_method;
    std::string m_target;
    size_t m_headBytes = 0;
};
