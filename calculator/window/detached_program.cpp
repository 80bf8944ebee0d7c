#include "detached_program.h"

#include <QProcess>
#include <QStringList>
#include <fstream>
#include <stdexcept>

bool DetachedProgram::isWindowsExecutable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, sizeof magic) && magic[0] == 'M' && magic[1] == 'Z';
}

void DetachedProgram::start(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProgram(QString::fromStdString(program.string()));
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    process.setArguments(list);
    // QProcess makes the child a grandchild of ours, so it never becomes a
    // zombie of the calculator and outlives it.
    if (!process.startDetached()) {
        throw std::runtime_error("cannot start " + program.string() + ": " +
                                 process.errorString().toStdString());
    }
}
