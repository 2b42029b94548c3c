// The files of one picture: which inputs and outputs are refused, and the two-phase
// commit that puts a picture's outputs in place only once every one is complete.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelv::cli {

// Why an input is refused before the library opens it: anything but a regular file (a
// FIFO or a device would block the decoder, which opens the file several times).
// Missing files and folders pass, for the conversion's own messages.
std::optional<std::string> inputProblem(const std::string& input);

// One output on its way: written under a staging name beside the file it replaces,
// then renamed over it.
struct StagedOutput {
    std::string requested;  // as named on the command line (the PostScript title)
    std::string final;      // the file replaced: the target of a symbolic link
    std::string staging;    // a new, unguessable name in final's folder
    bool written = false;   // the staging file exists (the library wrote it)
    bool existed = false;
    struct stat old {};  // final's owner and mode, when it existed
    dev_t device = 0;    // the complete staging file, as completeStaging() left it
    ino_t inode = 0;
    // -o -: no file at all; the complete document waits in memory and goes to standard
    // output in one piece at publish time, so a failure or a cancel sends nothing.
    bool toStandardOutput = false;
    std::string document;
};

// An output to standard output, staged in memory.
StagedOutput standardOutputStage();

// Follows a symbolic link at path to the file it names and picks the staging name.
// Refused (with the reason): a dangling link, a link loop, an existing file that is not
// a regular file (a folder, a FIFO, a device, a socket), one the process may not write.
std::optional<std::string> stageOutput(const std::string& path, StagedOutput& output);

// After the library wrote the staging file: a PostScript title naming the staging file
// is set back to the requested name, and the file gets final's mode (and owner and
// group where the process may) and is synced. False when any step failed.
bool completeStaging(StagedOutput& output, bool postScriptTitle);

// Makes the staging file itself, for an engine that hands its document out in pieces:
// created with O_CREAT|O_EXCL|O_NOFOLLOW (0666 less the umask, as the library's own
// files), filled by fill through that one descriptor, given final's mode (and owner and
// group where the process may) and synced once. The same complete file as
// completeStaging() leaves, without the library's temporary, its rename and folder sync,
// the second sync and the copy a PostScript title takes there. False when any step
// failed, errno saying why (a file made is left to discard()).
bool writeStaging(StagedOutput& output, const std::function<bool(int descriptor)>& fill);

// Renames the staging file over final; false when the rename failed, or when the file
// under the staging name (before) or under final (after) is not the one completed, as
// when someone who may write the folder swapped it.
bool publish(StagedOutput& output);

// The staged document on standard output; false when it could not be written whole
// (a closed pipe, a full disc).
bool publishToStandardOutput(StagedOutput& output);

// Reads the whole of standard input into picture; false on a read error. stop is asked
// before every read and at least every 100 ms while no byte comes; when it answers true
// the reading ends early with stopped set (and true returned).
bool readStandardInput(std::string& picture, const std::function<bool()>& stop, bool& stopped);

// Removes the staging file, if it was written; an existing output is never touched.
void discard(StagedOutput& output);

}  // namespace qelv::cli
