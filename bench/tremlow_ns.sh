# Sourced by the bench scripts: a free loopback port, and the script that
# runs tremlow in its own mount namespace with temp dirs over its fixed
# paths (sh -c "$NS_SCRIPT" sh ETC LOG OPT PROGRAM...).
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
NS_SCRIPT='set -e
mkdir -p /etc/tremlow /var/log/tremlow /opt/tremlow
mount --bind "$1" /etc/tremlow
mount --bind "$2" /var/log/tremlow
mount --bind "$3" /opt/tremlow
shift 3
exec "$@"'
