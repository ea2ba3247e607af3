#!/usr/bin/python3
"""The embedding client module against the built program, and the remote
process against hostile requests. Run by CTest with the build's
resources/python on PYTHONPATH."""
import atexit
import os
import pickle
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
HOME = tempfile.mkdtemp(prefix='orlix-embed-test-')
# registered before the client's exit handler, so it runs after the remote has ended
atexit.register(shutil.rmtree, HOME, True)
# the remote's preferences must not be the user's own
os.environ.update(HOME=HOME, XDG_CONFIG_HOME=HOME, XDG_RUNTIME_DIR=HOME)
os.environ.setdefault('QT_QPA_PLATFORM', 'offscreen')

from orlix import embed  # noqa: E402
from orlix.embed import Embedded  # noqa: E402


def executable():
    for c in embed._candidates():
        if os.path.isfile(c) and os.access(c, os.X_OK):
            return c
    raise AssertionError('no orlix executable found')


def recv_exact(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def nested_request(window, command, depth):
    """A pickled request (window, command, ('x', [[[...]]]), {}) with lists
    nested depth deep, written opcode by opcode: pickle.dumps itself would
    refuse to write it."""
    return (b'\x80\x02(' + window + b'X' + struct.pack('<I', len(command)) + command +
            b'(X\x01\x00\x00\x00x' + b']' * depth + b'a' * (depth - 1) + b't}t.')


def run_client(code, **env):
    full = dict(os.environ)
    full.update(env)
    return subprocess.run([sys.executable, '-c', code], env=full, capture_output=True,
                          text=True, timeout=120)


class EmbeddedWindows(unittest.TestCase):
    """One remote process for the client, as a program would use it."""

    @classmethod
    def setUpClass(cls):
        cls.first = Embedded('first', hidden=True)
        cls.second = Embedded('second', hidden=True)

    def test_windows_share_one_remote_numbered_from_zero(self):
        self.assertEqual((self.first.winno, self.second.winno), (0, 1))
        proc = Embedded.remote
        Embedded('third', hidden=True)
        self.assertIs(Embedded.remote, proc)
        self.assertIsNone(proc.poll())

    def test_methods_carry_the_remote_help(self):
        self.assertIn('SetData', self.first.SetData.__doc__)
        for name in ('GetClick', 'Close', 'Zoom', 'Load', 'GPL', '_apiVersion'):
            self.assertTrue(callable(getattr(self.first, name)), name)

    def test_second_view_shows_the_same_document(self):
        view = self.second.StartSecondView('view')
        self.assertNotEqual(view.winno, self.second.winno)
        self.second.SetData('shared', [1, 2, 3])
        self.assertEqual(list(view.GetData('shared')[0]), [1.0, 2.0, 3.0])
        view.SetData('back', [5])
        self.assertIn('back', self.second.GetDatasets())
        # another window has a document of its own
        self.assertNotIn('shared', self.first.GetDatasets())

    def test_remote_errors_are_raised_in_the_client(self):
        cases = [
            (lambda: self.first._call('NoSuchThing', (), {}), ValueError,
             'No Orlix command NoSuchThing'),
            # namespace entries that are no commands are not reachable
            (lambda: self.first._call('eval', ('1+1',), {}), ValueError,
             'No Orlix command eval'),
            (lambda: self.first._call('__builtins__', (), {}), ValueError,
             'No Orlix command __builtins__'),
            (lambda: Embedded._send(-1, '_Nope', (), {}), ValueError, 'No Orlix command _Nope'),
            (lambda: self.first.GetData('no such dataset'), ValueError,
             "No dataset named 'no such dataset'"),
            (lambda: self.first.SetData('x', [1], 2, 3, 4, 5), TypeError, 'SetData'),
            (lambda: Embedded._send(12345, 'GetDatasets', (), {}), ValueError,
             'Unknown window number 12345'),
        ]
        for call, etype, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(etype) as cm:
                    call()
                self.assertIn(text, str(cm.exception))
        # the connection survived every one of them
        self.assertEqual(self.first._apiVersion(), 2)

    def test_documents_run_unsafe(self):
        # an expression with full access runs in the remote process itself
        self.first.SetDataExpression('pid', "[__import__('os').getpid()]")
        self.assertEqual(list(self.first.GetData('pid')[0]), [Embedded.remote.pid])

    def test_unpicklable_argument_fails_before_sending(self):
        with self.assertRaises(Exception):
            self.first.SetData('x', lambda: 0)
        self.assertEqual(self.first._apiVersion(), 2)

    def test_closed_window_refuses_while_others_work(self):
        doomed = Embedded('doomed', hidden=True)
        doomed.SetData('y', [1])
        doomed.Close()
        for call in (doomed.GetDatasets, doomed.IsClosed, lambda: doomed.SetData('z', [2])):
            with self.assertRaises(ValueError) as cm:
                call()
            self.assertIn('Unknown window number %i' % doomed.winno, str(cm.exception))
        self.first.SetData('alive', [3])
        self.assertEqual(list(self.first.GetData('alive')[0]), [3.0])
        # numbers are never reused
        self.assertGreater(Embedded('after', hidden=True).winno, doomed.winno)

    def test_root_node_reads_the_tree(self):
        w = Embedded('nodes', hidden=True)
        page = w.Root.Add('page')
        self.assertEqual(page.path, '/page1')
        graph = page.Add('graph')
        self.assertEqual(graph.widgettype, 'graph')
        graph.x.min.val = 2.0
        self.assertEqual(w.Get('/page1/graph1/x/min'), 2.0)
        self.assertEqual(w.Root.page1.graph1.x.min.val, 2.0)
        self.assertEqual(w.Root['page1'], page)
        self.assertEqual([n.path for n in w.Root.WalkWidgets('axis')],
                         ['/page1/graph1/x', '/page1/graph1/y'])
        with self.assertRaises(AttributeError):
            w.Root.nothing
        with self.assertRaises(ValueError):
            w.Root.parent

    def test_wait_for_close_returns_for_a_closed_window(self):
        w = Embedded('shown')
        self.assertFalse(w.IsClosed())
        w.Wipe()
        w.Close()
        hidden = Embedded('hidden', hidden=True)
        hidden.WaitForClose()  # a window never shown counts as closed


class ClientStart(unittest.TestCase):
    """Starting the remote, in client processes of their own."""

    PROBE = ('from orlix.embed import Embedded\n'
             'try:\n'
             '    Embedded(hidden=True)\n'
             '    print("started")\n'
             'except Exception as e:\n'
             '    print(type(e).__name__, e)\n')

    def test_broken_remotes_fail_construction(self):
        fake = os.path.join(HERE, 'fake_remote.py')
        for mode, expected in [
                ('version1', 'RuntimeError Remote Orlix API version 1 does not match client '
                             'API version 2'),
                ('version0', 'RuntimeError Remote Orlix API version 0 does not match client '
                             'API version 2'),
                ('badtoken', 'RuntimeError Security between client and server broken'),
                ('dies', 'EmbedError The Orlix process ended before answering (exit status 3)'),
                ('hugeframe', 'EmbedError Reply of 4294967295 bytes from the Orlix process '
                              'is longer than allowed')]:
            with self.subTest(mode=mode):
                r = run_client(self.PROBE, ORLIX_EXECUTABLE=fake, FAKE_REMOTE_MODE=mode)
                self.assertEqual(r.stdout.strip(), expected, r.stderr)

    def test_tcp_fallback_and_compatibility_level(self):
        code = ('import socket\n'
                'del socket.socketpair\n'
                'from orlix.embed import Embedded\n'
                'e = Embedded(hidden=True, compatlevel=1)\n'
                'e.SetData("x", [1])\n'
                'print(e.GetDatasets(), Embedded.sock.family.name)\n'
                'try:\n'
                '    Embedded(hidden=True, compatlevel=5)\n'
                'except Exception as x:\n'
                '    print(x)\n')
        r = run_client(code)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(),
                         ["['x'] AF_INET",
                          'Compatibility level greater than supported by this Orlix version'],
                         r.stderr)

    def test_document_log_goes_to_standard_error(self):
        code = ('from orlix.embed import Embedded\n'
                'e = Embedded(hidden=True)\n'
                'e.SetDataExpression("e", "nosuchname + 1")\n'
                'print(len(e.GetData("e")[0]))\n')
        r = run_client(code)
        self.assertEqual(r.stdout.strip(), '0', r.stderr)
        self.assertIn("name 'nosuchname' is not defined", r.stderr)

    def test_missing_program_is_reported(self):
        tmp = tempfile.mkdtemp(prefix='orlix-embed-nofind-')
        self.addCleanup(shutil.rmtree, tmp, True)
        pkg = os.path.join(tmp, 'r', 'python', 'orlix')
        os.makedirs(pkg)
        shutil.copy(embed.__file__, pkg)
        open(os.path.join(pkg, '__init__.py'), 'w').close()
        env = dict(os.environ, PYTHONPATH=os.path.join(tmp, 'r', 'python'), PATH=tmp)
        env.pop('ORLIX_EXECUTABLE', None)
        r = subprocess.run([sys.executable, '-c', self.PROBE], env=env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.stdout.strip(),
                         'RuntimeError Unable to find a orlix executable on system path',
                         r.stderr)

    def test_real_remote_ends_with_the_client(self):
        code = ('from orlix.embed import Embedded\n'
                'e = Embedded(hidden=True)\n'
                'print(e.winno, Embedded.remote.pid, flush=True)\n')
        r = run_client(code)
        self.assertEqual(r.returncode, 0, r.stderr)
        pid = int(r.stdout.split()[1])
        # the exit handler waited for the remote: it is gone
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)


class HostileRequests(unittest.TestCase):
    """The remote process against a client that breaks the protocol."""

    def start(self):
        ours, theirs = socket.socketpair()
        fd = theirs.fileno()
        proc = subprocess.Popen([executable(), '--embed-remote'], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE, pass_fds=(theirs.fileno(),))
        theirs.close()
        token = b'0123456789abcdef0123456789abcdef0123\n'
        proc.stdin.write(b'unix %d\n' % fd + token)
        proc.stdin.flush()
        self.assertEqual(recv_exact(ours, len(token)), token)
        self.addCleanup(self.stop, proc, ours)
        return proc, ours

    @staticmethod
    def stop(proc, sock):
        sock.close()
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdin.close()
        proc.stderr.close()

    def exchange(self, sock, body):
        sock.sendall(struct.pack('<I', len(body)) + body)
        head = recv_exact(sock, 4)
        self.assertIsNotNone(head, 'remote closed the connection')
        return pickle.loads(recv_exact(sock, struct.unpack('<I', head)[0]))

    def test_malformed_requests_get_errors_and_the_connection_lives(self):
        proc, sock = self.start()
        dumps = lambda obj: pickle.dumps(obj, protocol=2)  # noqa: E731
        cases = [
            (b'not a pickle', 'cannot read request'),
            (b'', 'cannot read request'),
            (dumps([0, 'Get', (), {}]), 'must be a tuple'),
            (dumps((0, 'Get', ())), 'must be a tuple'),
            (dumps(('0', 'Get', (), {})), 'must be an integer'),
            (dumps((2 ** 80, 'Get', (), {})), 'out of range'),
            (dumps((0, 5, (), {})), 'must be a string'),
            (dumps((0, 'Get', 'abc', {})), 'must be a tuple'),
            (dumps((0, 'Get', (), [])), 'must be a dict'),
            (dumps((0, 'Get', (), {1: 2})), 'must be strings'),
            (dumps((-1, '_NewWindow', (), {})), 'takes a title'),
            (dumps((-1, '_NewWindow', (5,), {})), 'must be a string'),
            (dumps((-1, '_NewWindow', ('t',), {'evil': 1})), 'unexpected keyword'),
            (dumps((-1, '_NewWindowCopy', ('t', 99), {})), 'Unknown window number 99'),
            (dumps((-1, '_NewWindow', (object(),), {})), 'cannot read request'),
            (dumps((0, 'Get', (), {})), 'Unknown window number 0'),
            (nested_request(b'J\xff\xff\xff\xff', b'_NewWindow', 100000),
             'too deeply nested'),
        ]
        for body, text in cases:
            with self.subTest(body=body[:40]):
                reply = self.exchange(sock, body)
                self.assertIsInstance(reply, Exception)
                self.assertIn(text, str(reply))
        number, commands = self.exchange(sock, dumps((-1, '_NewWindow', ('ok',),
                                                     {'hidden': True})))
        self.assertEqual(number, 0)
        self.assertIn('SetData', dict(commands))
        reply = self.exchange(sock, nested_request(b'K\x00', b'SetData', 100000))
        self.assertIsInstance(reply, Exception)
        self.assertIn('recursion', str(reply))
        self.assertEqual(self.exchange(sock, dumps((0, '_apiVersion', (), {}))), 2)
        self.assertIsNone(self.exchange(sock, dumps((-1, '_Quit', (), {}))))
        self.assertEqual(proc.wait(timeout=60), 0)

    def test_broken_frames_end_the_remote(self):
        for name, data, message in [
                ('length beyond the limit', struct.pack('<I', 0xffffffff) + b'abc',
                 b'longer than allowed'),
                ('just beyond the limit', struct.pack('<I', (1 << 30) + 1), b'longer than allowed'),
                ('truncated body', struct.pack('<I', 1000) + b'x' * 10, b'within a request'),
                ('truncated length', b'\x05\x00', b'')]:
            with self.subTest(name=name):
                proc, sock = self.start()
                sock.sendall(data)
                sock.shutdown(socket.SHUT_WR)
                try:
                    got = recv_exact(sock, 1)
                except ConnectionResetError:  # unread bytes were left behind
                    got = None
                self.assertIsNone(got)
                self.assertEqual(proc.wait(timeout=60), 0)
                self.assertIn(message, proc.stderr.read())

    def test_bad_connection_lines_are_refused(self):
        for line in [b'', b'garbage\n', b'unix\n', b'unix 1\n', b'unix 99999\n',
                     b'unix -5\n', b'internet 256.1.1.1 x\n', b'x' * 5000]:
            with self.subTest(line=line[:30]):
                r = subprocess.run([executable(), '--embed-remote'], input=line,
                                   capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b'cannot connect', r.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
