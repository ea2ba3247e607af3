"""Show and drive Orlix plots from a Python program.

    import sys
    sys.path.append('/path/to/orlix/resources/python')
    from orlix.embed import Embedded

    plot = Embedded('My plot')
    plot.SetData('x', [1, 2, 3])
    plot.To(plot.Add('page'))
    ...
    plot.WaitForClose()

The first Embedded object starts a separate Orlix process (``orlix
--embed-remote``); every Embedded object of the program is one window in
it. Each command of the window's command interpreter is a method of the
object: the call is sent to the remote process, runs there and its result
comes back, or its error is raised here.

The program is looked for in this order: the file named by the environment
variable ORLIX_EXECUTABLE, the ``orlix`` executable of the build or install
tree that holds this module, one beside this module, then ``orlix`` on the
search path.
"""

import atexit
import os
import os.path
import pickle
import shutil
import socket
import struct
import subprocess
import sys
import time
import types
import uuid

API_VERSION = 2

# no message in either direction may be longer
MAX_FRAME = 1 << 30

_EXE_NAME = 'orlix'


class EmbedError(RuntimeError):
    """The connection to the remote Orlix process failed."""


def _candidates():
    env = os.environ.get('ORLIX_EXECUTABLE')
    if env:
        yield env
    here = os.path.dirname(os.path.abspath(__file__))
    # <tree>/resources/python/orlix/embed.py: the executable is in <tree>
    for base in (here, os.path.realpath(here)):
        tree = os.path.dirname(os.path.dirname(os.path.dirname(base)))
        yield os.path.join(tree, _EXE_NAME)
    yield os.path.join(here, _EXE_NAME)
    found = shutil.which(_EXE_NAME)
    if found:
        yield found


def _start_process(pass_fds):
    for exe in _candidates():
        if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
            continue
        try:
            return subprocess.Popen(
                [exe, '--embed-remote'], stdin=subprocess.PIPE,
                pass_fds=pass_fds, close_fds=True)
        except OSError:
            continue
    raise RuntimeError('Unable to find a orlix executable on system path')


def _recv_exact(sock, n):
    parts = []
    while n > 0:
        chunk = sock.recv(min(n, 1 << 20))
        if not chunk:
            raise EmbedError('Connection to the Orlix process closed')
        parts.append(chunk)
        n -= len(chunk)
    return b''.join(parts)


class Embedded:
    """One window of the remote Orlix process."""

    # shared by every window of this program
    remote = None
    sock = None
    started = False

    def __init__(self, name='Orlix', copyof=None, hidden=False, compatlevel=0):
        if not Embedded.started:
            Embedded._start_remote()
        if copyof is None:
            reply = Embedded._send(-1, '_NewWindow', (name,), {'hidden': hidden})
        else:
            reply = Embedded._send(
                -1, '_NewWindowCopy', (name, copyof.winno), {'hidden': hidden})
        self.winno, commands = reply
        self._commands = set()
        for cmd, helptext in commands:
            self._install(cmd, helptext)

        if '_apiVersion' in self._commands:
            version = self._call('_apiVersion', (), {})
        else:
            version = 0
        if version != API_VERSION:
            raise RuntimeError(
                'Remote Orlix API version %s does not match client API version %i'
                % (version, API_VERSION))
        if compatlevel != 0:
            self.SetCompatLevel(compatlevel)
        self.Root = WidgetNode(self, 'widget', '/')

    def _install(self, cmd, helptext):
        def method(self, *args, **kwargs):
            return self._call(cmd, args, kwargs)
        method.__name__ = cmd
        method.__doc__ = helptext
        self._commands.add(cmd)
        setattr(self, cmd, types.MethodType(method, self))

    def _call(self, cmd, args, kwargs):
        return Embedded._send(self.winno, cmd, tuple(args), dict(kwargs))

    def StartSecondView(self, name='Orlix'):
        """Another window showing the same document."""
        return Embedded(name, copyof=self)

    def WaitForClose(self):
        """Returns once the user has closed the window."""
        while not self.IsClosed():
            time.sleep(0.1)

    # ------------------------------------------------------------------

    @classmethod
    def _make_sockets(cls):
        if hasattr(socket, 'socketpair') and hasattr(socket, 'AF_UNIX'):
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            theirs.set_inheritable(True)
            return ours, theirs, None, 'unix %i\n' % theirs.fileno()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(('127.0.0.1', 0))
        listener.listen(1)
        host, port = listener.getsockname()[:2]
        return None, None, listener, 'internet %s %i\n' % (host, port)

    @classmethod
    def _start_remote(cls):
        ours, theirs, listener, line = cls._make_sockets()
        try:
            fds = (theirs.fileno(),) if theirs is not None else ()
            proc = _start_process(fds)
        except BaseException:
            for s in (ours, theirs, listener):
                if s is not None:
                    s.close()
            raise
        if theirs is not None:
            theirs.close()
        try:
            proc.stdin.write(line.encode('ascii'))
            proc.stdin.flush()
            if listener is not None:
                listener.settimeout(60)
                ours, _ = listener.accept()
                ours.settimeout(None)
                listener.close()
            token = (str(uuid.uuid4()) + '\n').encode('ascii')
            proc.stdin.write(token)
            proc.stdin.flush()
            # a peer that never answers must not hang the program
            ours.settimeout(60)
            try:
                answer = _recv_exact(ours, len(token))
            except EmbedError:
                # the process could not start (no display, say): its own
                # messages are on standard error
                raise EmbedError('The Orlix process ended before answering '
                                 '(exit status %s)' % proc.wait(10)) from None
            except OSError:
                answer = None
            if answer != token:
                raise RuntimeError('Security between client and server broken')
            ours.settimeout(None)
        except BaseException:
            if ours is not None:
                ours.close()
            proc.kill()
            proc.wait()
            raise
        cls.remote = proc
        cls.sock = ours
        cls.started = True
        atexit.register(cls._exit_handler)

    @classmethod
    def _send(cls, winno, cmd, args, kwargs):
        if cls.sock is None:
            raise EmbedError('Connection to the Orlix process closed')
        data = pickle.dumps((winno, cmd, args, kwargs), protocol=2)
        if len(data) > MAX_FRAME:
            raise ValueError('Request too large to send to Orlix')
        try:
            cls.sock.sendall(struct.pack('<I', len(data)) + data)
            (size,) = struct.unpack('<I', _recv_exact(cls.sock, 4))
            if size > MAX_FRAME:
                raise EmbedError('Reply of %i bytes from the Orlix process is '
                                 'longer than allowed' % size)
            reply = pickle.loads(_recv_exact(cls.sock, size))
        except (OSError, EmbedError, pickle.UnpicklingError, EOFError) as e:
            cls._disconnect()
            if isinstance(e, EmbedError):
                raise
            raise EmbedError('Connection to the Orlix process broken: %s' % e) from e
        if isinstance(reply, BaseException):
            raise reply
        return reply

    @classmethod
    def _disconnect(cls):
        sock, cls.sock = cls.sock, None
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    @classmethod
    def _exit_handler(cls):
        if cls.sock is not None:
            try:
                cls._send(-1, '_Quit', (), {})
            except Exception:
                pass
            cls._disconnect()
        if cls.remote is not None:
            try:
                cls.remote.stdin.close()
                cls.remote.wait(10)
            except Exception:
                pass


# ----------------------------------------------------------------------
# Object view of the widget tree, over the window's commands


class Node:
    """A widget, setting group or setting of the remote document."""

    def __init__(self, embedded, nodetype, path):
        self._embedded = embedded
        self._type = nodetype
        self._path = path

    def _cmd(self, name, *args, **kwargs):
        return self._embedded._call(name, args, kwargs)

    def _joinpath(self, child):
        return '/' + child if self._path == '/' else self._path + '/' + child

    def _child(self, name):
        if name.startswith('__'):
            return None
        if name not in self._cmd('NodeChildren', self._path):
            return None
        path = self._joinpath(name)
        return _makenode(self._embedded, self._cmd('NodeType', path), path)

    def __getitem__(self, key):
        node = self._child(key)
        if node is None:
            raise KeyError("%s does not have key or child '%s'"
                           % (self.__class__.__name__, key))
        return node

    def __getattr__(self, attr):
        if attr.startswith('_'):
            raise AttributeError(attr)
        node = self._child(attr)
        if node is None:
            raise AttributeError("%s does not have attribute or child '%s'"
                                 % (self.__class__.__name__, attr))
        return node

    def __eq__(self, other):
        return (isinstance(other, Node) and self._embedded is other._embedded
                and self._path == other._path)

    def __ne__(self, other):
        return not self == other

    def __hash__(self):
        return hash(self._path)

    def __repr__(self):
        return '<%s at %s (type %s)>' % (self.__class__.__name__, repr(self._path),
                                        self.type)

    @property
    def path(self):
        return self._path

    @property
    def name(self):
        return '/' if self._path == '/' else self._path.rsplit('/', 1)[1]

    @property
    def type(self):
        return self._type

    @property
    def parent(self):
        if self._path == '/':
            raise ValueError('Cannot get parent node of root node')
        parent = self._path.rsplit('/', 1)[0] or '/'
        return _makenode(self._embedded, self._cmd('NodeType', parent), parent)

    def _childnames(self, types='all'):
        return self._cmd('NodeChildren', self._path, types)

    def _children(self, types='all'):
        return [_makenode(self._embedded, self._cmd('NodeType', self._joinpath(n)),
                          self._joinpath(n)) for n in self._childnames(types)]

    childnames = property(lambda self: self._childnames())
    childnames_widgets = property(lambda self: self._childnames('widget'))
    childnames_settings = property(lambda self: self._childnames('setting'))
    childnames_settinggroups = property(lambda self: self._childnames('settinggroup'))
    children = property(lambda self: self._children())
    children_widgets = property(lambda self: self._children('widget'))
    children_settings = property(lambda self: self._children('setting'))
    children_settinggroups = property(lambda self: self._children('settinggroup'))

    @property
    def val(self):
        raise ValueError('Cannot get value unless is a setting')

    @val.setter
    def val(self, value):
        raise ValueError('Cannot set value unless is a setting.')


class SettingGroupNode(Node):
    pass


class SettingNode(Node):
    @property
    def val(self):
        return self._cmd('Get', self._path)

    @val.setter
    def val(self, value):
        self._cmd('Set', self._path, value)

    @property
    def isreference(self):
        return self._cmd('ResolveReference', self._path) is not None

    def resolveReference(self):
        path = self._cmd('ResolveReference', self._path)
        if path is None:
            raise ValueError('Setting is not a reference')
        return _makenode(self._embedded, 'setting', path)

    def setToReference(self, othernode):
        if not isinstance(othernode, SettingNode):
            raise ValueError('othernode is not a SettingNode')
        self._cmd('SetToReference', self._path, othernode._path)

    @property
    def settingtype(self):
        return self._cmd('SettingType', self._path)


class WidgetNode(Node):
    @property
    def widgettype(self):
        return self._cmd('WidgetType', self._path)

    def WalkWidgets(self, widgettype=None):
        if widgettype is None or self.widgettype == widgettype:
            yield self
        for child in self.children_widgets:
            for w in child.WalkWidgets(widgettype=widgettype):
                yield w

    def Add(self, widgettype, *args, **kwargs):
        kwargs['widget'] = self._path
        name = self._cmd('Add', widgettype, *args, **kwargs)
        return WidgetNode(self._embedded, 'widget', self._joinpath(name))

    def Rename(self, newname):
        if self._path == '/':
            raise ValueError('Cannot rename root widget')
        self._cmd('Rename', self._path, newname)
        self._path = self._path.rsplit('/', 1)[0] + '/' + newname

    def Action(self, action):
        self._cmd('Action', action, widget=self._path)

    def Remove(self):
        self._cmd('Remove', self._path)

    def Clone(self, newparent, newname=None):
        path = self._cmd('CloneWidget', self._path, newparent._path, newname=newname)
        return WidgetNode(self._embedded, 'widget', path)


def _makenode(embedded, nodetype, path):
    cls = {'widget': WidgetNode, 'setting': SettingNode,
           'settinggroup': SettingGroupNode}.get(nodetype, Node)
    return cls(embedded, nodetype, path)
