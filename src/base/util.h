// General utilities every module calls: word splitting and argument reading,
// callsign patterns, fixed-width number, time and date texts for the node's
// listings, the two-part byte counter behind every traffic total, PC colour
// attributes as ANSI and HTML colours, and alert tones.
//
// Formatters documented as "static" return a buffer of their own that the next
// call of the same formatter overwrites: print or copy the text at once.
// Formatters that write into a caller's buffer take its size and never write
// past it (the text is cut instead).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct Mbuf;

// ---------------------------------------------------------------------------
// Words and arguments (util_words.cpp). Texts are cut in place where a word
// ends.

// Splits a line in place into at most max words (see util_words.cpp); the
// max-th word is the whole rest of the line. Returns the number of words.
// words holds max + 1 entries: every entry from the count to words[max] is
// set to null, so the words always end in a null after the last one.
int util_parse_words(char* line, char** words, int max);
// An array for the words of a line of at most Max words and their closing
// null; util_parse_args fills it.
template <int Max> using ArgWords = char * [Max + 1];
// util_parse_words into a word array, whose size sets max: a line can never
// be split into an array without room for the closing null.
template <std::size_t N> int util_parse_args(char* line, char* (&words)[N]) {
    static_assert(N >= 2, "a word array needs room for a word and the closing null");
    return util_parse_words(line, words, static_cast<int>(N) - 1);
}
// Puts a blank back behind each of the first count - 1 words so that they
// form one text again; returns the first word (null when count < 1).
char* util_join_args(char** words, int count);
// Skips leading double quotes (moving *text) and ends the text at the next one.
char* util_unquote(char** text);
// Skips blanks and characters 9..13, copies at most max characters of the next
// word into dest (which holds max + 1 bytes) and returns the position behind
// the copied characters; null and an empty copy for a null source.
const char* util_get_word(const char* source, int max, char* dest);
// Copies at most max characters up to the first delimiter (dest holds max + 1
// bytes); returns the position of that delimiter, or of the text's end.
const char* util_get_token(const char* source, char* dest, int max, const char* delimiters);
const char* util_skip_space(const char* text); // first non-white-space character
const char* util_skip_word(const char* text);  // first white-space character or the end
const char* util_next_word(const char* text);  // start of the next word
char* util_skip_space(char* text);
char* util_skip_word(char* text);
char* util_next_word(char* text);
// Whether a typed command line gives a password, whether or not it logs in:
// its first word begins with "@" (a sysop login, "@ <password>" or
// "@<password>") or is PASSWORD, in any case, or it adds a command alias
// whose expansion gives one ("CMD ADD <name> @ <password>", CMD as the
// node's command table takes it, nested too). The line is length bytes
// (a NUL ends it sooner).
bool util_command_gives_password(const char* line, size_t length);
// Where the password such a line gives begins (the end of the line for a
// bare "@" or PASSWORD), or SIZE_MAX when it gives none.
size_t util_command_password_at(const char* line, size_t length);
// Whether a piece of a line cut short, all the reader took of it, may be
// the beginning of a line that gives a password: it gives one, or it ends
// before its words decide (blanks, the start of PASSWORD, a CMD ADD still
// waiting for its expansion).
bool util_command_may_give_password(const char* piece, size_t length);
// The command line as a log, a console view or an event may show it: a
// line that gives a password keeps the words in front of the password
// ("@", "PASSWORD", "CMD ADD QSY @") and shows " ****" for the rest; a
// bare "@" or PASSWORD stays. Cut to fit size bytes; returns out.
char* util_loggable_command(const char* line, char* out, size_t size);
// The line up to at, its leading and trailing blanks dropped, and " ****"
// when anything but blanks follows at; cut to fit size bytes; returns out.
char* util_hide_from(const char* line, size_t at, char* out, size_t size);
// The line as an answer may repeat it to whoever sees the session's output
// (a console watching it too): the line itself, whole, or when it gives a
// password its loggable form in out.
const char* util_echoable_command(const char* line, char* out, size_t size);
// Replaces the first ch with a NUL and returns the text behind it; null when absent.
char* util_split_at(char* text, int ch);
// Skips to the first decimal digit and reads the number (saturating at
// INT32_MAX); returns the position behind the digits, null when there are none.
const char* util_next_number(const char* text, int32_t* value);
// Removes trailing bytes below '!' (bytes from 128 up stay).
char* util_rtrim(char* text);
// Copies at most n characters and always writes a NUL at dest[n] (dest holds n + 1 bytes).
char* util_strncpy(char* dest, const char* source, size_t n);
int util_last_char(const char* text); // last byte, 0 for an empty text
// Reads lines (with their line end) until one that does not begin with ';'
// or '#'; null at end of file.
char* util_read_line(char* buffer, int size, FILE* file);
void util_fclose(FILE** file);

// Text case and search.
const char* util_stristr(const char* text, const char* needle);
char* util_stristr(char* text, const char* needle);
int util_ends_with_nocase(const char* text, const char* suffix);
char* util_strupr(char* text);
char* util_strlwr(char* text);

// ---------------------------------------------------------------------------
// Values and choices (util_values.cpp).

int util_parse_on_off(const char* text); // 1 on, 0 off, -1 anything else
int util_parse_bool(const char* text);   // digits: the value; Y/true 1; N/false 0; else -1
int util_prefix_index(const char* const* words, const char* text);
int util_str_index(const char* const* words, const char* text);
int util_is_digits(const char* text); // also 1 for an empty text
int util_is_number(const char* text); // not empty and all decimal digits
int util_is_hex(const char* text);    // not empty and all hexadecimal digits
unsigned long util_parse_hex(const char* text); // 0 when no hexadecimal number starts the text
// strtol(text, nullptr, 10) without the library's locale machinery, which
// costs more than the rest of a short field's decoding: white space, a sign,
// the digits; 0 when no number starts the text, LONG_MIN or LONG_MAX past
// the range of long.
long util_parse_dec(const char* text);
int util_hex_value(int ch);           // 0..15, -1 for a non-digit
int util_hex_byte(const char* text);  // two hexadecimal digits, -1 otherwise
char util_hex_digit(int value);       // upper-case digit of the low four bits
int util_num_in_list(const char* list, int n);
uint32_t util_list_to_mask(const char* list);
void util_set_bits_long(uint32_t* variable, uint32_t bits, int flag);
void util_set_bits_short(uint16_t* variable, uint16_t bits, int flag);
void util_set_bits_byte(uint8_t* variable, uint8_t bits, int flag);
void util_bit_set(int n, uint8_t* bytes);

// ---------------------------------------------------------------------------
// Lists and buffer queues (util_queue.cpp).

// Appends count zeroed records of size bytes to a list; -2 as soon as one
// allocation fails (the records made so far stay), -1 for a record smaller
// than its list links, else 0.
int list_alloc_items(void* list, int count, int size);
// Takes one byte (0..255) from the front of a buffer queue, freeing buffers as
// they empty (and any empty buffer found at the front); -1 when no byte is left.
int mbuf_getc(Mbuf** queue);

// ---------------------------------------------------------------------------
// Pattern matching and callsigns (util_match.cpp).

// 0 when the text matches the pattern, non-zero otherwise. Case is ignored;
// '\' quotes the next character, '?' any one character, '#' a digit, '@' a
// letter, '*' any run of characters.
int util_wild_match(const char* pattern, const char* text);
// 0 when the pattern matches the text from some position on, -1 otherwise.
int util_wild_match_tail(const char* pattern, const char* text);
// 1 when the text matches a pattern of '*' and '?'; mode 1 ignores case.
int util_glob_match(const char* pattern, const char* text, int mode);
int util_glob_cmp_nocase(const char* pattern, const char* text); // 0 on a match

// Static: the first word of the name (at most 6 characters) cut at '-', '.' or '@'.
const char* util_call_base(const char* name);
// Copies the callsign up to '@', blank, '-' or its end, at most 10 characters (dest holds 11).
char* util_call_copy_base(const char* callsign, char* dest);
// Rewrites "CALL[-n]" in place as "CALL-(15-n)". The buffer holds size bytes;
// -1 (text unchanged) for an SSID outside 0..15 or a result that does not fit.
int util_ssid_complement(char* callsign, size_t size);
// 1 when the name equals the node callsign or alias, case ignored.
int util_is_own_call(const char* name);

// ---------------------------------------------------------------------------
// Numbers (util_format.cpp). All returned texts are static unless a buffer is given.

const char* util_itoa(long n);
const char* util_fmt_ulong(unsigned long n);
// Text that came from one user, for another user's terminal or for a log
// file: control characters other than TAB (and CR and LF when
// keep_line_ends) and DEL become caret forms ("^[" for ESC, "^G" for BEL,
// "^?" for DEL), so that nobody's escape sequences reach a terminal (a
// window title, a cleared screen) or forge a log line. The 8-bit controls
// 0x80..0x9F, which a terminal may read as ESC and a letter (0x9B is
// ESC "["), show as that pair does: "^[[" for 0x9B. A byte of a well-formed
// UTF-8 character is text, so accented letters pass in UTF-8 and in
// Latin-1 alike; a C1 control written in UTF-8 (U+0080..U+009F) is a
// control all the same. The copy is cut to fit size bytes, never inside a
// character, and always terminated; returns out.
char* util_visible(const char* in, char* out, size_t size, bool keep_line_ends);
// One character of that text: how many bytes of in (left of them there)
// it takes, with its visible form in out (UTIL_VISIBLE_MAX bytes, not
// terminated) and that form's length in *shown.
constexpr int UTIL_VISIBLE_MAX = 4;
int util_visible_char(const char* in, size_t left, bool keep_line_ends, char* out, int* shown);
char* util_fmt_hex(unsigned long n, char* buffer, size_t size);
const char* util_hex_text(unsigned long n);
char* util_fmt_long_base(long n, char* buffer, size_t size, int base); // "NA" unless base 10
char* util_fmt_thousands(char* buffer, size_t size, unsigned long n);
const char* util_fmt_hundredths(unsigned n);       // n taken to 16 bits: 1234 -> 12.34
const char* util_fmt_tenths(int n);                // -15 -> -1.5
const char* util_fmt_signed_hundredths(int n);     // -105 -> -1.05
const char* util_fmt_age(long seconds);            // 60s, 1m, 1h, 24h, 1d
const char* util_fmt_count(unsigned long n);       // six columns
const char* util_fmt_mega(unsigned long millions); // six columns
// Appends to out[size] at *n as far as there is room; once the text no
// longer fits, *n is at or past size and every later call writes nothing,
// so the caller checks (or clamps) once at the end.
void util_appendf(char* out, int size, int* n, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Byte counters (util_counter.cpp).

constexpr uint32_t COUNTER_UNIT_LIMIT = 1000000000u;

// A traffic total: thousand_millions * 1,000,000,000 + units, units always
// below 1,000,000,000.
struct ByteCounter {
    uint16_t thousand_millions;
    uint32_t units;
};

void util_counter_add(ByteCounter* counter, uint32_t n);
uint32_t util_counter_value(const ByteCounter* counter); // wraps at 32 bits
const char* util_counter_text(const ByteCounter* counter); // static, full decimal
const char* util_fmt_counter(const ByteCounter* counter);  // static, six columns

// ---------------------------------------------------------------------------
// Time and date texts of a time in seconds since 1970, local time unless
// stated (util_time.cpp). All static.

const char* util_fmt_hhmm(time_t t);
const char* util_fmt_hhmmss(time_t t);
const char* util_fmt_ddmmyy(time_t t);
const char* util_fmt_ddmm(time_t t);
const char* util_fmt_yymmdd(time_t t);
const char* util_fmt_ddmm_hhmm(time_t t); // "xx/xx xx:xx" for an unset time
const char* util_fmt_date_time(time_t t);
const char* util_fmt_ctime(time_t t);     // local "Sun Jun  1 12:00:30 2025"
const char* util_fmt_iso8601(time_t t);   // UTC
const char* util_fmt_rfc822_date(const time_t* t); // null: now
int util_tz_bias();                       // minutes, UTC = local + bias
time_t util_parse_yymmdd(const char* text); // local standard midnight, 0 when invalid
int util_busy_wait(int ms);

// Hours (bit h for hour h) in which the console bell may sound; the BELL
// command and the console configuration set it.
constexpr uint32_t BELL_HOURS_DEFAULT = 0x007FFF00u; // 08..22
extern uint32_t g_bell_hours;
int util_bell_hour();

// Free space of the working directory's disk in KB; an error reading it
// counts as plenty, so that logging does not stop silently (a write to a
// disk that is really gone fails by itself).
long long util_free_kb_current();

// ---------------------------------------------------------------------------
// Colours and tones (util_colour.cpp).

const char* util_ansi_attr(int attribute); // static
char* util_ansi_attr_buf(int attribute, char* buffer, size_t size);
const char* util_html_colour(int index);

// Sample generation behind util_tone: calls sink(context, samples, count)
// for each block of at most TONE_BLOCK samples and returns 0, or the first
// negative result of the sink.
constexpr int TONE_BLOCK = 640;
using ToneSink = int (*)(void* context, const int16_t* samples, int count);
int util_tone_generate(int frequency, int ms, ToneSink sink, void* context);
// Plays a tone on the sound device that the radio layer installs as
// g_tone_output: 0 when there is none, else its result.
int util_tone(int frequency, int ms);
extern int (*g_tone_output)(int frequency, int ms);
void util_alert_tones();
