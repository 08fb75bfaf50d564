#!/usr/bin/python3
"""Attaches a tmux client on a pseudo-terminal of our own, so that the server
has a client with a real terminal device (#{client_tty}). Everything the
client prints is read and thrown away; the script ends when the client does.

    tmux_client.py SOCKET
"""
import fcntl
import os
import pty
import struct
import sys
import termios


def main():
    sock = sys.argv[1]
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        os.environ["TERM"] = "xterm-256color"
        os.environ.pop("TMUX", None)
        os.execvp("tmux", ["tmux", "-S", sock, "attach"])
    while True:
        try:
            if not os.read(master, 65536):
                break
        except OSError:
            break
    os.waitpid(pid, 0)


main()
