"""Import plugins: readers of further file formats."""

import codecs
import io

__all__ = ["ImportPlugin", "ImportPluginException", "ImportPluginParams"]


class ImportPluginException(RuntimeError):
    """A problem with the file or the fields, shown to the user."""


class ImportPluginParams:
    """What an import plugin is given: the file name, its encoding and the
    field values (`field_results`).

    The program sets `clipboardtext` when the file name is "{clipboard}".
    """

    def __init__(self, filename, encoding, field_results, clipboardtext=None):
        self.filename = filename
        self.encoding = encoding
        self.field_results = field_results
        self.clipboardtext = clipboardtext

    def openFileWithEncoding(self):
        """The file opened as text in the encoding, undecodable bytes
        dropped; "{clipboard}" gives the clipboard's text."""
        if self.filename == "{clipboard}":
            return io.StringIO(self.clipboardtext or "")
        try:
            codecs.lookup(self.encoding)
        except (LookupError, TypeError):
            raise ImportPluginException("Unknown encoding '%s'" % (self.encoding,))
        return open(self.filename, "r", encoding=self.encoding, errors="ignore")


class ImportPlugin:
    """Base of import plugins.

    `getPreview(params)` returns (text, import possible); `doImport(params)`
    returns a list of output objects (Dataset1D, Dataset2D, ..., Constant,
    Function).
    """
    name = "Import plugin"
    author = ""
    description = ""
    promote_tab = None
    file_extensions = set()

    def __init__(self):
        self.fields = []

    def getPreview(self, params):
        """The first 4096 characters of the file; the import is allowed."""
        try:
            with params.openFileWithEncoding() as f:
                text = f.read(4096)
        except (OSError, UnicodeError, LookupError) as e:
            return str(e), False
        return text, True

    def doImport(self, params):
        raise NotImplementedError
