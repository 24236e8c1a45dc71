#include "pms/smtp_queue.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/stats.h"
#include "base/util.h"
#include "platform/platform.h"
#include "pms/pms_store.h"
#include "pms/smtp_server.h"

SmtpSettings g_smtp_cfg = {0, 0, 3, 600, 30, 120, 30};
SmtpJob* g_smtp_jobs;

namespace {
constexpr const char* MQUEUE_DIR = "MAIL/MQUEUE";
constexpr int PATH_LEN = 300;
// Longest N.wrk line read: room for a 64-character field and more, so
// that a longer one is seen (and the job refused) instead of being cut.
constexpr int WRK_LINE_MAX = 256;

void free_job(SmtpJob* job) {
    mbuf_free_chain(&job->recipients);
    mem_free(job);
}

// Copies the whole of src (from its start) into a new file made
// exclusively, so that an existing job is never written over.
bool copy_new(FILE* src, const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    FILE* out = fdopen(fd, "w");
    if (!out) {
        ::close(fd);
        std::remove(path);
        return false;
    }
    std::rewind(src);
    char chunk[4096];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, src)) > 0)
        ok = std::fwrite(chunk, 1, n, out) == n;
    if (std::ferror(src)) ok = false;
    if (std::fclose(out) != 0) ok = false;
    if (!ok) std::remove(path);
    return ok;
}

uint32_t file_size(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
}

bool read_line(FILE* f, char* line) {
    if (!std::fgets(line, WRK_LINE_MAX, f)) return false;
    size_t n = std::strlen(line);
    bool whole = n > 0 && line[n - 1] == '\n';
    util_rtrim(line);
    // A line longer than the buffer: mark it too long for any field.
    if (!whole && !std::feof(f)) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        std::memset(line, 'x', WRK_LINE_MAX - 1);
        line[WRK_LINE_MAX - 1] = 0;
    }
    return true;
}

// One job from its N.wrk: null when it cannot be read or a field is too
// long for the envelope.
SmtpJob* load_job(const char* name) {
    char path[PATH_LEN];
    FILE* f = std::fopen(smtp_job_path(path, sizeof path, name, "wrk"), "r");
    if (!f) return nullptr;
    SmtpJob* job = mem_new<SmtpJob>();
    if (!job) {
        std::fclose(f);
        return nullptr;
    }
    util_strncpy(job->name, name, SMTP_JOB_NAME_MAX);
    job->size = file_size(smtp_job_path(path, sizeof path, name, "txt"));
    char line[WRK_LINE_MAX];
    bool ok = read_line(f, line);
    if (ok) {
        char* end = nullptr;
        job->created = static_cast<uint32_t>(std::strtoul(line, &end, 10));
        while (end && *end == ' ')
            end++;
        if (end && std::isdigit(static_cast<unsigned char>(*end)))
            job->size = static_cast<uint32_t>(std::strtoul(end, nullptr, 10));
    }
    ok = ok && read_line(f, line) && std::strlen(line) <= SMTP_JOB_ADDR_MAX;
    if (ok) std::strcpy(job->host, line);
    ok = ok && read_line(f, line) && std::strlen(line) <= SMTP_JOB_ADDR_MAX;
    if (ok) std::strcpy(job->sender, line);
    int count = 0;
    while (ok && read_line(f, line)) {
        if (!line[0]) continue;
        if (!smtp_address_ok(line) || ++count > SMTP_JOB_RCPT_MAX ||
            !mbuf_enqueue_copy(&job->recipients, line, static_cast<int>(std::strlen(line)) + 1))
            ok = false;
    }
    std::fclose(f);
    if (!ok) {
        log_printf(LOG_SMTP, LVL_WARNING, "Job %s: envelope unreadable, not loaded", name);
        free_job(job);
        return nullptr;
    }
    return job;
}

// Jobs in number order, so that the oldest mail goes first.
int by_number(const void* a, const void* b) {
    unsigned long x = std::strtoul(static_cast<const SmtpJob*>(a)->name, nullptr, 10);
    unsigned long y = std::strtoul(static_cast<const SmtpJob*>(b)->name, nullptr, 10);
    return x < y ? -1 : x > y ? 1 : 0;
}
} // namespace

char* smtp_job_path(char* out, int size, const char* name, const char* ext) {
    char rel[PATH_LEN];
    std::snprintf(rel, sizeof rel, "%s/%s.%s", MQUEUE_DIR, name, ext);
    plat_path(out, static_cast<size_t>(size), rel);
    return out;
}

int smtp_address_ok(const char* address) {
    if (!address || std::strlen(address) > SMTP_JOB_ADDR_MAX) return 0;
    for (const char* p = address; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F || c == '<' || c == '>') return 0;
    }
    return 1;
}

int smtp_job_write(const SmtpJob* job) {
    char path[PATH_LEN], tmp[PATH_LEN + 8];
    smtp_job_path(path, sizeof path, job->name, "wrk");
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* f = std::fopen(tmp, "w");
    if (!f) return 0;
    bool ok = std::fprintf(f, "%lu %lu\n%s\n%s\n", static_cast<unsigned long>(job->created),
                           static_cast<unsigned long>(job->size), job->host, job->sender) > 0;
    for (const Mbuf* b = job->recipients; ok && b; b = list_next(b))
        ok = std::fprintf(f, "%s\n", reinterpret_cast<const char*>(b->data)) > 0;
    if (std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp, path) != 0) {
        std::remove(tmp);
        return 0;
    }
    return 1;
}

int smtp_queue_message(FILE* text, const char* host, const char* sender,
                       const char* const* recipients, int count) {
    if (!text || !host || !host[0] || !smtp_address_ok(host) || !sender ||
        (sender[0] && !smtp_address_ok(sender)) || count <= 0 || count > SMTP_JOB_RCPT_MAX)
        return 0;
    for (int i = 0; i < count; i++)
        if (!recipients[i] || !recipients[i][0] || !smtp_address_ok(recipients[i])) return 0;
    char dir[PATH_LEN];
    plat_path(dir, sizeof dir, "MAIL");
    plat_mkdir(dir);
    plat_path(dir, sizeof dir, MQUEUE_DIR);
    plat_mkdir(dir);
    long seq = smtp_next_seq();
    if (seq < 0) {
        log_printf(LOG_SMTP, LVL_ERROR, "No sequence number: mail for %s not queued", host);
        return 0;
    }
    SmtpJob* job = mem_new<SmtpJob>();
    if (!job) return 0;
    std::snprintf(job->name, sizeof job->name, "%ld", seq % 1000000000L);
    char path[PATH_LEN];
    smtp_job_path(path, sizeof path, job->name, "txt");
    if (!copy_new(text, path)) {
        log_printf(LOG_SMTP, LVL_ERROR, "Can't write %s", path);
        mem_free(job);
        return 0;
    }
    job->created = pms_now();
    job->size = file_size(path);
    util_strncpy(job->host, host, SMTP_JOB_ADDR_MAX);
    util_strncpy(job->sender, sender, SMTP_JOB_ADDR_MAX);
    bool ok = true;
    for (int i = 0; ok && i < count; i++)
        ok = mbuf_enqueue_copy(&job->recipients, recipients[i],
                               static_cast<int>(std::strlen(recipients[i])) + 1) != nullptr;
    if (!ok || !smtp_job_write(job)) {
        std::remove(path);
        free_job(job);
        return 0;
    }
    list_append(&g_smtp_jobs, job);
    g_stats.smtp_cli_awaiting++;
    return 1;
}

void smtp_job_unlink_files(const char* name) {
    char path[PATH_LEN];
    for (const char* ext : {"wrk", "txt", "err"})
        std::remove(smtp_job_path(path, sizeof path, name, ext));
    if (g_stats.smtp_cli_awaiting > 0) g_stats.smtp_cli_awaiting--;
}

void smtp_job_delete(SmtpJob* job) {
    if (!job) return;
    smtp_job_unlink_files(job->name);
    list_remove(&g_smtp_jobs, job);
    free_job(job);
}

SmtpJob* smtp_job_find(const char* name) {
    for (SmtpJob* j = g_smtp_jobs; j; j = list_next(j))
        if (strcasecmp(j->name, name) == 0) return j;
    return nullptr;
}

void smtp_job_release(const char* name) {
    if (SmtpJob* j = smtp_job_find(name)) j->in_progress = 0;
}

void smtp_job_error(const char* name, const char* reason) {
    if (!name || !name[0]) return;
    char path[PATH_LEN], tmp[PATH_LEN + 8];
    smtp_job_path(path, sizeof path, name, "err");
    // Through a temporary file: the web page and the sysop read it any time.
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* f = std::fopen(tmp, "w");
    if (!f) return;
    bool ok = std::fprintf(f, "%s %s\n", util_fmt_date_time(pms_now()), reason) > 0;
    if (std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp, path) != 0) std::remove(tmp);
}

int smtp_queue_load() {
    smtp_queue_free();
    char dir[PATH_LEN];
    plat_path(dir, sizeof dir, MQUEUE_DIR);
    DIR* d = opendir(dir);
    int count = 0;
    if (d) {
        while (dirent* e = readdir(d)) {
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])) ||
                fnmatch("*.wrk", e->d_name, 0) != 0)
                continue;
            char name[SMTP_JOB_NAME_MAX + 1];
            size_t n = std::strcspn(e->d_name, ".");
            if (n > SMTP_JOB_NAME_MAX) continue;
            std::memcpy(name, e->d_name, n);
            name[n] = 0;
            bool digits = true;
            for (size_t i = 0; i < n; i++)
                digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
            if (!digits || smtp_job_find(name)) continue;
            if (SmtpJob* job = load_job(name)) {
                list_insert_sorted(&g_smtp_jobs, job, by_number);
                count++;
            }
        }
        closedir(d);
    }
    g_stats.smtp_cli_awaiting = static_cast<uint32_t>(count);
    return count;
}

void smtp_queue_free() {
    while (g_smtp_jobs) {
        SmtpJob* j = g_smtp_jobs;
        list_remove(&g_smtp_jobs, j);
        free_job(j);
    }
    g_stats.smtp_cli_awaiting = 0; // the gauge counts the jobs held, and none are
}
