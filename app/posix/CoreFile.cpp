/*
 * Builds the core file in one forward pass over the descriptor, with no seeking. WriteCoreFile
 * reads the process's mappings once into a table, and that table then drives the file note, the
 * load headers and the memory bytes. Notes are gathered in memory first, because the headers that
 * precede them in the file must state their size. The headers promise offsets that the later
 * writes have to meet exactly, so WriteHeaders, the padding and WriteMemory must agree on order,
 * sizes and rounding. One scratch buffer is reused by each step in turn.
 */
#include "app/posix/CoreFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orv {
namespace {

// A buffer from mmap, released when it goes away; the heap may be damaged after a crash.
class MappedBuffer {
  public:
    // A failed mapping leaves data() null while size() still gives the requested size, so the
    // owner must test data() before use.
    explicit MappedBuffer(size_t size) : size_(size) {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
    }
    ~MappedBuffer() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    // A copy would unmap the same memory twice.
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    char* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    char* data_;
    size_t size_;
};

// One row of the maps text; end is exclusive. The path is not copied, so the text buffer must
// outlive the table.
struct Mapping {
    uint64_t start, end, fileOffset;
    uint32_t flags;    // PF_R, PF_W, PF_X
    const char* path;  // inside the maps text, zero-terminated; empty for anonymous memory
};

// write() may take fewer bytes than it is given, so the loop goes on from where it stopped. A size
// of zero succeeds without a call.
bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, p, size);
        if (written <= 0) return false;
        p += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Files under /proc do not tell their length beforehand, so this reads until nothing more comes.
// One byte is kept for the terminator: a buffer of 8 takes at most 7 bytes, and the rest is cut.
// When the file cannot be opened the result is 0 and the buffer is left as it was.
size_t ReadWholeFile(const char* path, char* buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    ssize_t got;
    while (total + 1 < size && (got = read(fd, buffer + total, size - 1 - total)) > 0)
        total += static_cast<size_t>(got);
    close(fd);
    buffer[total] = '\0';
    return total;
}

// Leaves p on the first character that is not a lower-case hex digit: "7f3a-" gives 0x7f3a with p
// on the '-'. Without digits the value is 0 and p does not move.
uint64_t ParseHex(const char*& p) {
    uint64_t value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uint64_t>(c - 'a' + 10);
        else
            break;
    }
    return value;
}

// Parses /proc/self/maps in place: "start-end perms offset dev inode path".
size_t ParseMappings(char* text, Mapping* out, size_t capacity) {
    size_t count = 0;
    for (char* line = text; *line != '\0' && count < capacity;) {
        char* next = std::strchr(line, '\n');
        // Ending the line here lets the path be used as a string where it lies; next is null only
        // on a last line without a line feed.
        if (next != nullptr) *next++ = '\0';
        const char* p = line;
        Mapping m{};
        m.start = ParseHex(p);
        ++p;  // '-'
        m.end = ParseHex(p);
        ++p;  // ' '
        const bool readable = p[0] == 'r';
        m.flags = (readable ? PF_R : 0) | (p[1] == 'w' ? PF_W : 0) | (p[2] == 'x' ? PF_X : 0);
        // Skips the four permission characters and the space. "r-xp 00002000 08:01 131
        // /usr/lib/a.so" thus gives PF_R and PF_X, offset 0x2000 and, after two skipped fields,
        // the path.
        p += 5;
        m.fileOffset = ParseHex(p);
        for (int field = 0; field < 2 && *p != '\0'; ++field) {  // device and inode
            while (*p == ' ')
                ++p;
            while (*p != ' ' && *p != '\0')
                ++p;
        }
        while (*p == ' ')
            ++p;
        m.path = p;
        // Kernel pages that cannot be read as memory are left out.
        const bool special = std::strcmp(p, "[vvar]") == 0 || std::strcmp(p, "[vsyscall]") == 0 ||
                             std::strcmp(p, "[vvar_vclock]") == 0;
        if (readable && !special && m.end > m.start) out[count++] = m;
        line = next == nullptr ? line + std::strlen(line) : next;
    }
    return count;
}

// Packs notes one after another: a 12-byte header, the name and the contents, the last two each
// padded to four bytes. A note that does not fit is refused whole, so the notes already there stay
// valid.
class NoteWriter {
  public:
    NoteWriter(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    bool Add(const char* name, uint32_t type, const void* desc, size_t descSize) {
        // The terminator counts: "CORE" has size 5 and takes 8 bytes. With contents of 10 bytes
        // the note takes 12 + 8 + 12 = 32, while its header states the unpadded 5 and 10.
        const size_t nameSize = std::strlen(name) + 1;
        const size_t total = 12 + Align4(nameSize) + Align4(descSize);
        if (size_ + total > capacity_) return false;
        Elf64_Nhdr header{static_cast<Elf64_Word>(nameSize), static_cast<Elf64_Word>(descSize), type};
        char* p = buffer_ + size_;
        std::memset(p, 0, total);
        std::memcpy(p, &header, 12);
        std::memcpy(p + 12, name, nameSize);
        std::memcpy(p + 12 + Align4(nameSize), desc, descSize);
        size_ += total;
        return true;
    }
    size_t size() const { return size_; }

  private:
    static size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }
    char* buffer_;
    size_t capacity_;
    size_t size_ = 0;
};

// The values come from the context saved at the fault, since the registers of the thread running
// this code would show only the dump itself. On other processors the set is all zeros.
void FillRegisters(const CrashContext& crash, elf_gregset_t& regs) {
#if defined(__x86_64__)
    const greg_t* g = crash.context.uc_mcontext.gregs;
    user_regs_struct r{};
    r.r15 = static_cast<unsigned long long>(g[REG_R15]);
    r.r14 = static_cast<unsigned long long>(g[REG_R14]);
    r.r13 = static_cast<unsigned long long>(g[REG_R13]);
    r.r12 = static_cast<unsigned long long>(g[REG_R12]);
    r.rbp = static_cast<unsigned long long>(g[REG_RBP]);
    r.rbx = static_cast<unsigned long long>(g[REG_RBX]);
    r.r11 = static_cast<unsigned long long>(g[REG_R11]);
    r.r10 = static_cast<unsigned long long>(g[REG_R10]);
    r.r9 = static_cast<unsigned long long>(g[REG_R9]);
    r.r8 = static_cast<unsigned long long>(g[REG_R8]);
    r.rax = static_cast<unsigned long long>(g[REG_RAX]);
    r.rcx = static_cast<unsigned long long>(g[REG_RCX]);
    r.rdx = static_cast<unsigned long long>(g[REG_RDX]);
    r.rsi = static_cast<unsigned long long>(g[REG_RSI]);
    r.rdi = static_cast<unsigned long long>(g[REG_RDI]);
    // All ones means that the thread was not inside a system call, so a debugger does not try to
    // restart one.
    r.orig_rax = ~0ull;
    r.rip = static_cast<unsigned long long>(g[REG_RIP]);
    // The saved word packs several segment registers; cs is its low 16 bits.
    r.cs = static_cast<unsigned long long>(g[REG_CSGSFS]) & 0xFFFF;
    r.eflags = static_cast<unsigned long long>(g[REG_EFL]);
    r.rsp = static_cast<unsigned long long>(g[REG_RSP]);
    r.ss = 0x2B;  // the user data segment of x86-64 Linux
    r.fs_base = crash.threadPointer;
    static_assert(sizeof r == sizeof(elf_gregset_t));
    std::memcpy(&regs, &r, sizeof r);
#else
    (void)crash;
    std::memset(&regs, 0, sizeof regs);
#endif
}

// NT_FILE: which file backs which mapping, so that the debugger finds the program's libraries.
size_t BuildFileNote(const Mapping* maps, size_t count, char* out, size_t capacity) {
    // The layout is the file count, the page size, a start, end and offset for each file, then the
    // names in the same order. The names begin after the table, so the files are counted first:
    // two files put the first name at byte 16 + 2 * 24 = 64. A result of 0 means no room, and the
    // caller then adds no note.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t files = 0;
    for (size_t i = 0; i < count; ++i)
        files += maps[i].path[0] == '/';
    size_t size = 16 + files * 24;
    if (size > capacity) return 0;
    uint64_t* words = reinterpret_cast<uint64_t*>(out);
    words[0] = files;
    words[1] = page;
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
        if (maps[i].path[0] != '/') continue;
        words[2 + 3 * k] = maps[i].start;
        words[3 + 3 * k] = maps[i].end;
        // The note counts offsets in pages: 0x2000 with pages of 4096 is stored as 2.
        words[4 + 3 * k] = maps[i].fileOffset / page;
        ++k;
        const size_t length = std::strlen(maps[i].path) + 1;
        if (size + length > capacity) return 0;
        std::memcpy(out + size, maps[i].path, length);
        size += length;
    }
    return size;
}

// The notes gdb reads first: the crashed thread's status and registers, the process's, its
// floating-point registers, the auxiliary vector and the files behind the mappings.
void AddProcessNotes(NoteWriter& writer, const CrashContext& crash, const Mapping* maps, size_t count,
                     MappedBuffer& scratch) {
    elf_prstatus status{};
    status.pr_info.si_signo = crash.signalNumber;
    status.pr_info.si_code = crash.info.si_code;
    status.pr_cursig = static_cast<short>(crash.signalNumber);
    status.pr_pid = crash.threadId;
    status.pr_ppid = getppid();
    status.pr_pgrp = getpgrp();
    status.pr_sid = getsid(0);
    FillRegisters(crash, status.pr_reg);
    status.pr_fpvalid = crash.context.uc_mcontext.fpregs != nullptr;
    writer.Add("CORE", NT_PRSTATUS, &status, sizeof status);

    elf_prpsinfo info{};
    info.pr_state = 0;
    info.pr_sname = 'R';
    info.pr_pid = getpid();
    info.pr_ppid = getppid();
    info.pr_pgrp = getpgrp();
    info.pr_sid = getsid(0);
    // These copies take the full size of the target fields, 16 and 80 bytes, so the arrays in
    // CrashContext must not become smaller than that.
    std::memcpy(info.pr_fname, crash.programName, sizeof info.pr_fname);
    std::memcpy(info.pr_psargs, crash.arguments, sizeof info.pr_psargs);
    writer.Add("CORE", NT_PRPSINFO, &info, sizeof info);
#if defined(__x86_64__)
    if (crash.context.uc_mcontext.fpregs != nullptr)
        writer.Add("CORE", NT_FPREGSET, crash.context.uc_mcontext.fpregs, sizeof(user_fpregs_struct));
#endif
    // Add copies the contents, so scratch is free again for the file note below.
    const size_t auxvSize = ReadWholeFile("/proc/self/auxv", scratch.data(), scratch.size());
    writer.Add("CORE", NT_AUXV, scratch.data(), auxvSize);
    const size_t fileNoteSize = BuildFileNote(maps, count, scratch.data(), scratch.size());
    if (fileNoteSize > 0) writer.Add("CORE", NT_FILE, scratch.data(), fileNoteSize);
}

// The ELF header and the program headers: the notes, then one load segment per mapping, whose
// bytes follow the notes from the next page on.
bool WriteHeaders(int fd, const Mapping* maps, size_t count, uint64_t headersSize, size_t notesSize,
                  uint64_t page) {
    // Rounds up to a page. Two mappings give headers of 64 + 3 * 56 = 232 bytes; with 2000 bytes
    // of notes and pages of 4096, memory starts at 4096.
    uint64_t offset = (headersSize + notesSize + page - 1) / page * page;

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
#if defined(__x86_64__)
    header.e_machine = EM_X86_64;
#endif
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(count + 1 < PN_XNUM ? count + 1 : PN_XNUM);
    if (!WriteAll(fd, &header, sizeof header)) return false;

    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = headersSize;
    note.p_filesz = notesSize;
    note.p_align = 4;
    if (!WriteAll(fd, &note, sizeof note)) return false;
    for (size_t i = 0; i < count; ++i) {
        Elf64_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_flags = maps[i].flags;
        load.p_offset = offset;
        load.p_vaddr = maps[i].start;
        load.p_filesz = maps[i].end - maps[i].start;
        load.p_memsz = load.p_filesz;
        load.p_align = page;
        if (!WriteAll(fd, &load, sizeof load)) return false;
        // The next segment follows without a gap, so WriteMemory must write exactly this many
        // bytes for each mapping, in table order.
        offset += load.p_filesz;
    }
    return true;
}

// Every mapping's bytes, read through /proc/self/mem: a page that cannot be read gives an error
// there, and zeros here, instead of a second fault.
bool WriteMemory(int fd, const Mapping* maps, size_t count, MappedBuffer& scratch, uint64_t page) {
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) return false;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        for (uint64_t address = maps[i].start; address < maps[i].end && ok;) {
            // A short read advances only by what it got. If the second of three pages is
            // unreadable, the first is copied, the next read fails and one page of zeros stands
            // in, and reading resumes at the third; the length still matches the header.
            const size_t chunk =
                static_cast<size_t>(std::min<uint64_t>(scratch.size(), maps[i].end - address));
            const ssize_t got = pread(memory, scratch.data(), chunk, static_cast<off_t>(address));
            if (got <= 0) {
                std::memset(scratch.data(), 0, page);
                ok = WriteAll(fd, scratch.data(),
                              static_cast<size_t>(std::min<uint64_t>(page, maps[i].end - address)));
                address += std::min<uint64_t>(page, maps[i].end - address);
            } else {
                ok = WriteAll(fd, scratch.data(), static_cast<size_t>(got));
                address += static_cast<uint64_t>(got);
            }
        }
    }
    close(memory);
    return ok;
}

}  // namespace

// Returns false on the first failure, leaving in the file whatever was written by then.
bool WriteCoreFile(int fd, const CrashContext& crash) {
    // The buffers are mapped before the maps text is read, so the table already includes them.
    MappedBuffer mapsText(8 << 20);
    MappedBuffer mapsTable(sizeof(Mapping) * 65536);
    MappedBuffer notes(8 << 20);
    MappedBuffer scratch(1 << 20);
    if (mapsText.data() == nullptr || mapsTable.data() == nullptr || notes.data() == nullptr ||
        scratch.data() == nullptr)
        return false;
    if (ReadWholeFile("/proc/self/maps", mapsText.data(), mapsText.size()) == 0) return false;
    Mapping* maps = reinterpret_cast<Mapping*>(mapsTable.data());
    const size_t count = ParseMappings(mapsText.data(), maps, 65536);

    NoteWriter writer(notes.data(), notes.size());
    // Must come before WriteHeaders, which needs the final size of the notes.
    AddProcessNotes(writer, crash, maps, count, scratch);

    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t headersSize = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr) * (count + 1);
    if (!WriteHeaders(fd, maps, count, headersSize, writer.size(), page)) return false;
    if (!WriteAll(fd, notes.data(), writer.size())) return false;
    // Repeats the rounding in WriteHeaders, and the two must change together: 232 + 2000 bytes
    // need 1864 more to reach 4096. On an exact page boundary this is 0 and nothing is written.
    const uint64_t padding =
        (headersSize + writer.size() + page - 1) / page * page - headersSize - writer.size();
    // Scratch still holds data from the notes, so it is cleared first.
    std::memset(scratch.data(), 0, padding);
    if (!WriteAll(fd, scratch.data(), padding)) return false;
    return WriteMemory(fd, maps, count, scratch, page);
}

}  // namespace orv
