// The import commands of the file readers (text, CSV, 2D and N-D text,
// HDF5, FITS) and "ReloadData".
#pragma once

#include "utils/value.h"

class CommandInterface;

// Registers the import commands with the command interface; only the first
// call registers. Called at start-up before any command namespace is built.
void registerStandardImportCommands();

// ReloadData: reloads every dataset linked to a file; returns (sorted names
// read, map of name to conversion errors).
Value reloadDataCommand(CommandInterface& ci);
