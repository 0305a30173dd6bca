// The directory browser. The query is resolved (realpath) before anything
// is read, so no link or ".." leads out of /proc and /sys; the per-process
// views that give away another process' files are shown without a link and
// never listed; the working directory is never changed.
#include "web/info_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "web/support.h"

namespace {

// Renders one directory under the diagnostic roots as an HTML table. info_dir_section turns the
// query into a resolved path, scans it and passes the sorted entries on; listed drops names,
// entry_row writes the metadata cells and name_cell decides whether the name becomes a link. The
// later checks compare path text, so they need the realpath result and not the raw query. No state
// survives a request, and the scan list stays owned by info_dir_section.
constexpr size_t kTimeSize = 32;
// Room for a full directory path, the '/' that join adds, an entry name and the terminating null.
constexpr size_t kEntryPathSize = PATH_MAX + NAME_MAX + 2;

char type_letter(mode_t mode) {
  if (S_ISLNK(mode)) return 'l';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  return '-';
}

// The execute letter of a class: x, or the special bit's letter (lower
// case with execute, upper case without).
char exec_letter(mode_t mode, mode_t exec, mode_t special, char letter) {
  // With the user class and 's', mode 04755 gives 's' and 04644 gives 'S', because the set-user-id
  // bit is there without execute.
  if (mode & special) return (mode & exec) ? letter : static_cast<char>(letter - 'a' + 'A');
  return (mode & exec) ? 'x' : '-';
}


// The call name is written as it stands, so it must be a literal, while the name is escaped.
// Callers hand over errno as an argument, which fixes its value before any output is made.
void error_line(PageWriter& out, const char* call, const char* name, int error) {
  out.printf("<pre>%s(\"", call);
  out.html(name).printf("\"): %s</pre>", strerror(error));
}

// "/" for the root, else the directory's path with the name after a '/'.
void join(char* out, size_t size, const char* dir, const char* name) {
  // The root contributes an empty string, so "/" and "proc" give "/proc" and not "//proc"; the
  // path checks in name_cell get this text.
  snprintf(out, size, "%s/%s", strcmp(dir, "/") == 0 ? "" : dir, name);
}

// Takes the entry's own status, not that of a link's target, so a link is still recognisable as
// one here. The outcome is a green name without a link, a link entry with its target, or a plain
// link.
void name_cell(PageWriter& out, const char* dir, const char* name, const struct stat& st) {
  char full[kEntryPathSize];
  join(full, sizeof full, dir, name);
  // Directories and symbolic links skip the file allow list, but they still have to pass the two
  // refusal tests below.
  bool unserved = !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && !diagnostic_file_allowed(full);
  if (unserved || file_refused(full, &st) || refused_proc_entry(full)) {
    out.puts("<td><font color=\"green\">").html(name).puts("</font></td>");
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    struct stat target_st;
    if (stat(full, &target_st) != 0) error_line(out, "stat", name, errno);
    // readlink writes no terminator, so one byte is held back for it; a failed call returns -1 and
    // leaves an empty target.
    ssize_t n = readlink(full, target, sizeof target - 1);
    if (n < 0) error_line(out, "readlink", name, errno);
    target[n > 0 ? n : 0] = '\0';
    char resolved[PATH_MAX];
    // The resolved path replaces the link's raw text, which may be relative. Where it can't be
    // resolved, as with a dangling link, the raw text stays.
    if (realpath(full, resolved)) snprintf(target, sizeof target, "%s", resolved);
    // This stat follows the link, because st describes only the link itself and can't tell whether
    // the directory or the file page fits.
    bool is_dir = stat(full, &target_st) == 0 && S_ISDIR(target_st.st_mode);
    out.puts("<td>").html(name).printf(" -> <a href=\"%s?", is_dir ? "dir" : "file");
    out.html(target).puts("\">").html(target).puts("</a></td>");
    return;
  }
  out.printf("<td><a href=\"%s?", S_ISDIR(st.st_mode) ? "dir" : "file");
  out.html(full).puts("\">").html(name).puts("</a></td>");
}

void entry_row(PageWriter& out, int dir_fd, const char* dir, const char* name) {
  struct stat st;
  // The name is looked up relative to the open directory and a link isn't followed. An entry may
  // vanish after the scan, as when a process ends; it then yields an error line instead of a row.
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return error_line(out, "lstat", name, errno);
  char mode[11];
  info_mode_string(st.st_mode, mode);
  char when[kTimeSize] = "";
  tm local = {};
  // If the conversion fails the cell stays empty. The format gives 24 characters, such as
  // "2001-02-03 04:05:06+0100", which fit the buffer.
  if (localtime_r(&st.st_mtime, &local)) strftime(when, sizeof when, "%Y-%m-%d %T%z", &local);
  out.printf("<tr><td>%s</td><td>%d</td><td>%d</td><td>%ld</td><td>%08lx %s</td>", mode, static_cast<int>(st.st_uid),
             static_cast<int>(st.st_gid), static_cast<long>(st.st_size), static_cast<unsigned long>(st.st_ino), when);
  name_cell(out, dir, name, st);
  out.puts("</tr>\n");
}

// In the root only proc and sys pass. Elsewhere the test looks at the directory and not the name,
// so a refused directory loses all its rows at once.
bool listed(const char* dir, const char* name) {
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  if (strcmp(dir, "/") == 0) return strcmp(name, "proc") == 0 || strcmp(name, "sys") == 0;
  return path_in_diagnostics(dir) && !refused_proc_entry(dir);
}

void parent_link(PageWriter& out, const char* dir) {
  if (strcmp(dir, "/") == 0) return;
  const char* slash = strrchr(dir, '/');
  // For "/proc/net" the last slash is at offset 5, so the link is "/proc"; for "/proc" it is at
  // offset 0 and the length 1 keeps the root's "/".
  size_t n = slash && slash != dir ? static_cast<size_t>(slash - dir) : 1;
  out.puts("<tr><td><a href=\"dir?").html_max(dir, n).puts("\">&lt;parent directory&gt;</a></td></tr>\n");
}

void entries(PageWriter& out, const char* dir, dirent** list, int count) {
  int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  out.puts("<table><font face=\"courier\"><thead>\n<tr><td width=120></td><td width=40></td><td width=40></td>"
           "<td width=80></td><td width=220></td><td width=250></td></tr>\n</thead><tbody>\n");
  // A directory that can't be opened gives a negative descriptor: the loop is skipped and the
  // table is still closed properly.
  for (int i = 0; dir_fd >= 0 && i < count; ++i)
    if (listed(dir, list[i]->d_name)) entry_row(out, dir_fd, dir, list[i]->d_name);
  if (dir_fd >= 0) close(dir_fd);
  out.puts("\n</tbody></font></table>\n");
}

}  // namespace

// Writes ten characters and a null, so 0100644 on a regular file becomes "-rw-r--r--". The special
// bits share the execute positions: set-user-id at 3, set-group-id at 6 and sticky at 9.
void info_mode_string(mode_t mode, char* out) {
  out[0] = type_letter(mode);
  out[1] = (mode & S_IRUSR) ? 'r' : '-';
  out[2] = (mode & S_IWUSR) ? 'w' : '-';
  out[3] = exec_letter(mode, S_IXUSR, S_ISUID, 's');
  out[4] = (mode & S_IRGRP) ? 'r' : '-';
  out[5] = (mode & S_IWGRP) ? 'w' : '-';
  out[6] = exec_letter(mode, S_IXGRP, S_ISGID, 's');
  out[7] = (mode & S_IROTH) ? 'r' : '-';
  out[8] = (mode & S_IWOTH) ? 'w' : '-';
  out[9] = exec_letter(mode, S_IXOTH, S_ISVTX, 't');
  out[10] = '\0';
}

void info_dir_section(WebSession& s, PageWriter& out) {
  out.puts("<hr><h3>File System Info</h3>\n");
  const char* query = s.query[0] ? s.query : "/";
  // Two adjacent dots anywhere in the query end the section after its heading, before the file
  // system is touched.
  if (strstr(query, "..")) return;
  char dir[PATH_MAX];
  if (!realpath(query, dir)) return error_line(out, "scandir", query, errno);
  dirent** list = nullptr;
  // No filter is given to scandir, since entries applies listed to each name. Both the array and
  // its elements are allocated and must be freed below.
  int count = scandir(dir, &list, nullptr, alphasort);
  if (count < 0) return error_line(out, "scandir", dir, errno);
  out.puts("<h3>").html(dir).puts("</h3>\n");
  parent_link(out, dir);
  entries(out, dir, list, count);
  for (int i = 0; i < count; ++i) free(list[i]);
  free(list);
}
