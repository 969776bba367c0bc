#pragma once

#include "transport/base/CommLink.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

// What every command handler shares: filling templates, raw data at "#B", reading
// answers, the link and the transfer block sizes.
namespace tapdrv {

// One value for a template placeholder: an integer, or a text (a filled template that
// another template takes through "%s").
class TemplateArg {
public:
    TemplateArg(int32_t value) : m_value(value) {}
    TemplateArg(uint32_t value) : m_value(static_cast<int32_t>(value)) {}
    TemplateArg(const std::string& text) : m_text(&text) {}

    bool isText() const { return m_text != nullptr; }
    int32_t value() const { return m_value; }
    const std::string& text() const { return *m_text; }

private:
    int32_t m_value = 0;
    const std::string* m_text = nullptr;
};

// Fills a template text with the values in order, the way printf would. A placeholder
// without a value, or one that would read a value of another kind (a number where a
// text stands, "%f", "%n", "*"), is refused with kErrAlgorithmEntry instead of reading
// what is not there; a conversion the formatter does not know throws its exception.
uint32_t fillText(const std::string& templateText, std::string& out,
                  std::initializer_list<TemplateArg> args);
// Looks the template up (kErrAlgorithmNotFound when missing) and fills it.
uint32_t fillTemplate(const char* name, std::string& out,
                      std::initializer_list<TemplateArg> args = {});

// Replaces the first "#B" of the text by the raw bytes. The position of the bytes, or
// std::string::npos (text unchanged) when the text has no marker.
std::size_t insertRawData(std::string& text, const uint8_t* data, std::size_t count);

// Hands a text that carries `count` raw bytes at `at` to the link: the communication log
// gets the text before the bytes, the bytes in hexadecimal and the rest, and the link
// does not log it again. With an answer the text is transacted, else sent.
uint32_t exchangeRaw(CommLink& link, const std::string& text, std::size_t at, std::size_t count,
                     std::string* answer);

// Inserts the bytes into a filled text and exchanges it as above; a text without "#B"
// (from the template `name`) fails with kErrTransportException.
uint32_t insertAndExchangeRaw(CommLink& link, const char* name, std::string& text,
                              const uint8_t* data, std::size_t count, std::string* answer);

// Fills a data-carrying template, inserts the bytes and exchanges it as above.
uint32_t fillAndExchangeRaw(CommLink& link, const char* name,
                            std::initializer_list<TemplateArg> args, const uint8_t* data,
                            std::size_t count, std::string* answer);

// Answer bytes; a position beyond the answer reads 0.
uint8_t answerByte(const std::string& answer, std::size_t i);
// Two answer bytes as one value, the first the high byte.
uint16_t answerWord(const std::string& answer, std::size_t i);
// 0 when the answer holds at least `count` bytes; otherwise kErrCommunicationRead with a
// detail that names the template: a short answer is a failed exchange, never data.
uint32_t requireAnswer(const std::string& answer, std::size_t count, const char* name);

// The link of the command in progress; null when no cable is connected.
std::shared_ptr<CommLink> commandLink();

// Look up a template that is sent as it stands and send or transact it (logged).
uint32_t sendPlain(CommLink& link, const char* name);
uint32_t transactPlain(CommLink& link, const char* name, std::string& answer);
// The start of a handler that answers through `out`: takes the command's link into
// `link`, then checks `out`. 0, or kErrNotInitialized without a link, or kErrNullPointer
// without `out`; `*out` is not touched.
uint32_t takeAnsweringLink(const void* out, std::shared_ptr<CommLink>& link);
// Transacts a plain template (logged) and requires at least `count` answer bytes.
uint32_t transactAnswer(CommLink& link, const char* name, std::size_t count, std::string& answer);

// Transacts a plain template on the command's link and takes the first two answer bytes
// as one value (high byte first): kErrNotInitialized without a link, kErrNullPointer
// without `out`, kErrCommunicationRead for a short answer. Without a link `out` keeps its
// value; with one it is 0 unless the query succeeded.
uint32_t queryWord(const char* name, uint16_t* out);
// The same for a one-byte status: `out` receives 1 when the first answer byte is not 0, and
// keeps its value when the query fails.
uint32_t queryFlag(const char* name, uint32_t* out);

// ICE_GET_BLOCK_SIZES: write and read block sizes from the configured size.
void getBlockSizes(int32_t& first, int32_t& second);
// Transfer block sizes of the memory and trace commands: the connection's two sizes,
// or 512 while no device identifier has been read.
int32_t firstBlock();
int32_t secondBlock();

} // namespace tapdrv
