#!/usr/bin/python3
"""Writes the seed corpora under fuzz/corpus/ from what the fake API server sends.

Run by hand with Debian's /usr/bin/python3 when the server's replies change:
    /usr/bin/python3 fuzz/make_seeds.py
It starts tests/fixtures/fake_apiserver.py over plain HTTP with the scenario below and stores its
list replies, guest-agent replies, exec and port-forward WebSocket bytes (as the server put them on
the wire), a kubeconfig for it, and a few hand-made frames and messages that the scenario cannot
produce (16- and 64-bit lengths, control frames between fragments, oversized messages).
"""

import base64
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))

from fakeapi_launch import FakeApiServer  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")
TOKEN = "test-token"
DEFAULT_LIMIT = 0x80  # first byte of a frame seed: the default 4 MiB message limit


def meta(name, **extra):
    return {"metadata": {"name": name, **extra}}


def scenario(echo_port):
    return {
        "namespaces": ["default", "kube-system", {"metadata": {"name": "lb-prod", "labels": {"team": "é"}}}],
        "pods": [
            {**meta("web-1", labels={"app": "web"}),
             "spec": {"nodeName": "node-1", "containers": [{"name": "app"}, {"name": "sidecar"}]},
             "status": {"phase": "Running"}},
            {**meta("virt-launcher-alpha-x7k", labels={"kubevirt.io": "virt-launcher"}),
             "spec": {"containers": [{"name": "compute"}]}, "status": {"phase": "Running"}},
            {**meta("odd", creationTimestamp=None), "spec": {"containers": [{"name": 5}, "x"]},
             "status": {"phase": 3}},
            {"metadata": "not an object"},
        ],
        "deployments": [{**meta("web"), "spec": {"replicas": 3}, "status": {"readyReplicas": 2}}],
        "statefulsets": [{**meta("db"), "spec": {"replicas": 1}, "status": {"readyReplicas": 1.5}}],
        "daemonsets": [{**meta("agent"), "status": {"desiredNumberScheduled": 4, "numberReady": 4}}],
        "jobs": [{**meta("batch"), "status": {"succeeded": 1, "active": 0,
                                             "conditions": [{"type": "Complete", "status": "True"}]}}],
        "virtualmachines": [
            {**meta("alpha", labels={"vm.kubevirt.io/os": "fedora"}), "spec": {"running": True}},
            {**meta("beta", labels={"vm.kubevirt.io/os": "windows"}), "spec": {"runStrategy": "Halted"}},
        ],
        "virtualmachineinstances": [
            {**meta("alpha"), "status": {"phase": "Running", "nodeName": "node-1", "interfaces": [
                {"name": "default", "ipAddress": "10.0.2.2", "ipAddresses": ["10.0.2.2", "fd10::2"],
                 "mac": "52:54:00:12:34:56", "interfaceName": "eth0"}]}},
            {**meta("direct", creationTimestamp="2024-02-29T23:59:60Z"), "status": {"phase": "Scheduled"}},
        ],
        "guestAgent": {
            "default/alpha": {
                "guestosinfo": {"guestAgentVersion": "8.1.3", "hostname": "alpha", "timezone": "UTC, 0",
                                "os": {"name": "Fedora Linux", "kernelRelease": "6.5.6-300.fc39.x86_64",
                                       "prettyName": "Fedora Linux 39", "versionId": "39",
                                       "kernelVersion": "#1 SMP", "machine": "x86_64", "id": "fedora"}},
                "filesystemlist": {"items": [{"diskName": "vda1", "mountPoint": "/", "fileSystemType": "xfs",
                                              "usedBytes": 1234567890, "totalBytes": 9223372036854775807}]},
                "userlist": {"items": [{"userName": "fedora", "domain": "", "loginTime": 1696932413.34}]},
            },
            "default/direct": {"guestosinfo": "guest agent not connected", "filesystemlist": {"items": None},
                               "userlist": {"items": [{"userName": None, "loginTime": -1e-300}]}},
        },
        "portForward": {"default/web-1": {"ports": {"22": echo_port}}},
    }


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def get(server, path):
    request = urllib.request.Request(server.url + path, headers={"Authorization": "Bearer " + TOKEN})
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.read()
    except urllib.error.HTTPError as error:
        return error.read()


def frame(opcode, payload, fin=True, mask=None, length_form=None):
    """One WebSocket frame; length_form 126 or 127 forces the 16- or 64-bit length."""
    head = bytes([(0x80 if fin else 0) | opcode])
    mask_bit = 0x80 if mask is not None else 0
    n = len(payload)
    form = length_form or (n if n < 126 else 126 if n < 65536 else 127)
    if form == 126:
        head += bytes([mask_bit | 126]) + struct.pack(">H", n)
    elif form == 127:
        head += bytes([mask_bit | 127]) + struct.pack(">Q", n)
    else:
        head += bytes([mask_bit | n])
    if mask is not None:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


def websocket(server, path, sent_messages, settle=1.0):
    """Opens a WebSocket with a raw socket, sends binary messages, returns the server's frame bytes."""
    port = int(server.url.rsplit(":", 1)[1].split("/")[0])
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                  f"Sec-WebSocket-Protocol: v4.channel.k8s.io\r\nAuthorization: Bearer {TOKEN}\r\n\r\n").encode())
    received = b""
    while b"\r\n\r\n" not in received:
        received += sock.recv(65536)
    head, _, received = received.partition(b"\r\n\r\n")
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise RuntimeError(f"{path}: no upgrade: {head!r}")
    for message in sent_messages:
        time.sleep(0.3)
        sock.sendall(frame(2, message, mask=os.urandom(4)))
    sock.settimeout(settle)
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            received += chunk
    except socket.timeout:
        pass
    sock.close()
    return received


def messages(stream):
    """The complete data messages of a server's frame bytes (no fragmentation from the fake)."""
    out, pos = [], 0
    while pos + 2 <= len(stream):
        opcode, n, pos = stream[pos] & 0x0F, stream[pos + 1] & 0x7F, pos + 2
        if n == 126:
            n, pos = struct.unpack(">H", stream[pos:pos + 2])[0], pos + 2
        elif n == 127:
            n, pos = struct.unpack(">Q", stream[pos:pos + 8])[0], pos + 8
        if opcode in (1, 2):
            out.append(stream[pos:pos + n])
        pos += n
    return out


def exec_seed(message_list):
    """The exec target's input: each message after one length byte (longer ones are cut)."""
    return b"".join(bytes([min(len(m), 255)]) + m[:255] for m in message_list)


def echo_server():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        while True:
            conn, _ = listener.accept()
            conn.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
            conn.settimeout(0.6)
            try:
                while data := conn.recv(4096):
                    conn.sendall(data)
            except socket.timeout:
                pass
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def main():
    echo_port = echo_server()
    server = FakeApiServer("--tls", "http", scenario=scenario(echo_port), tokens=(TOKEN,))
    try:
        lists = {
            "namespaces": "/api/v1/namespaces",
            "pods": "/api/v1/namespaces/default/pods",
            "deployments": "/apis/apps/v1/namespaces/default/deployments",
            "statefulsets": "/apis/apps/v1/namespaces/default/statefulsets",
            "daemonsets": "/apis/apps/v1/namespaces/default/daemonsets",
            "jobs": "/apis/batch/v1/namespaces/default/jobs",
            "virtualmachines": "/apis/kubevirt.io/v1/namespaces/default/virtualmachines",
            "virtualmachineinstances": "/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances",
            "status-not-found": "/api/v1/namespaces/default/nothings",
            "status-unauthorized": None,
        }
        for name, path in lists.items():
            if path is None:
                request = urllib.request.Request(server.url + "/api/v1/namespaces")
                try:
                    urllib.request.urlopen(request, timeout=10)
                except urllib.error.HTTPError as error:
                    write("fuzz_list_reader", name + ".json", error.read())
                continue
            write("fuzz_list_reader", name + ".json", get(server, path))

        sub = "/apis/subresources.kubevirt.io/v1/namespaces/default/virtualmachineinstances"
        for vmi in ("alpha", "direct"):
            for record in ("guestosinfo", "filesystemlist", "userlist"):
                write("fuzz_guest_agent", f"{vmi}-{record}.json", get(server, f"{sub}/{vmi}/{record}"))
        write("fuzz_guest_agent", "missing-vmi.json", get(server, f"{sub}/nobody/guestosinfo"))

        exec_path = ("/api/v1/namespaces/default/pods/web-1/exec?command=/bin/sh&stdin=true&stdout=true"
                     "&stderr=true&tty=true&container=app")
        failed = websocket(server, exec_path, [b"\x04{\"Width\":80,\"Height\":24}",
                                                b"\x00printf 'caf\\303\\251\\n'; exit 3\n"])
        write("fuzz_exec_channels", "exit-3", exec_seed(messages(failed)))
        succeeded = websocket(server, exec_path.replace("tty=true", "tty=false"),
                              [b"\x00echo out; echo err >&2; exit 0\n"])
        write("fuzz_exec_channels", "exit-0", exec_seed(messages(succeeded)))

        forward = websocket(server, "/api/v1/namespaces/default/pods/web-1/portforward?ports=22",
                            [b"\x00SSH-2.0-Tamberlyn\r\n"], settle=2.0)
        write("fuzz_websocket_frames", "portforward-whole", bytes([DEFAULT_LIMIT, 0]) + forward)
        write("fuzz_websocket_frames", "portforward-small-reads", bytes([DEFAULT_LIMIT, 7]) + forward)
        refused = websocket(server, "/api/v1/namespaces/default/pods/web-1/portforward?ports=2222", [], settle=2.0)
        write("fuzz_websocket_frames", "portforward-refused", bytes([DEFAULT_LIMIT, 3]) + refused)

        kubeconfig = f"""apiVersion: v1
kind: Config
current-context: fake
clusters:
- name: fake
  cluster:
    server: {server.url}
    certificate-authority-data: {base64.b64encode(open(server.files["caCert"], "rb").read()).decode()}
- name: insecure
  cluster: {{server: "https://10.0.0.1:6443/k8s", insecure-skip-tls-verify: true}}
contexts:
- name: fake
  context: {{cluster: fake, user: token, namespace: default}}
- name: plugin
  context: {{cluster: insecure, user: plugin}}
users:
- name: token
  user: {{token: {TOKEN}, tokenFile: ../tokens/fake}}
- name: plugin
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: ./bin/credential-plugin
      args: ["--cluster", "fake"]
      env: [{{name: PLUGIN_MODE, value: "token"}}]
"""
        write("fuzz_kubeconfig", "fake-server.yaml", kubeconfig.encode())
    finally:
        server.stop()

    # What the scenario cannot make the server send.
    fragmented = (frame(2, b"\x00frag", fin=False) + frame(9, b"ping") + frame(0, b"ment", fin=False)
                  + frame(10, b"") + frame(0, b"ed") + frame(1, b"text"))
    write("fuzz_websocket_frames", "fragments-with-control", bytes([DEFAULT_LIMIT, 5]) + fragmented)
    lengths = frame(2, b"\x00" + bytes(300), length_form=126) + frame(2, b"\x00abc", length_form=127) \
        + frame(8, struct.pack(">H", 1001) + "going away é".encode())
    write("fuzz_websocket_frames", "extended-lengths-and-close", bytes([DEFAULT_LIMIT, 13]) + lengths)
    over = frame(2, b"\x00" + bytes(40), fin=False) + frame(0, bytes(40))
    write("fuzz_websocket_frames", "over-limit", bytes([0x10, 0]) + over)  # limit 64 bytes
    write("fuzz_websocket_frames", "huge-length", bytes([DEFAULT_LIMIT, 0]) + b"\x82\x7f" + struct.pack(">Q", 4 * 1024 * 1024 + 1))
    write("fuzz_websocket_frames", "masked", bytes([DEFAULT_LIMIT, 0]) + frame(2, b"\x00x", mask=b"abcd"))
    write("fuzz_websocket_frames", "close-bare", bytes([DEFAULT_LIMIT, 1]) + frame(2, b"\x00hi") + frame(8, b""))
    write("fuzz_exec_channels", "cut-status", exec_seed([b"\x01hello", b"\x03{\"status\":\"Failure\",\"message\":\"caf\xc3"]))


if __name__ == "__main__":
    main()
