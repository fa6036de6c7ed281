# Serves a directory with nginx on a free loopback port, for the benchmarks. Source it, then
#   start_loopback_nginx WORK_DIR ROOT_DIR [WORKERS [RATE]]
# sets nginx_port and nginx_pid; stop the server with kill "$nginx_pid". It runs one worker
# process unless WORKERS says otherwise, each on its own listening socket (reuseport). RATE,
# when given and not empty, is nginx's limit_rate (bytes per second, per connection): a
# download then takes as long as over a link of that speed. nginx's workers drop to an
# unprivileged user, so ROOT_DIR and its files must be readable by all.

start_loopback_nginx() {
    local work=$1 root=$2 workers=${3:-1} rate=${4:-}
    mkdir -p "$work"
    nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work;
    proxy_temp_path $work;
    fastcgi_temp_path $work;
    uwsgi_temp_path $work;
    scgi_temp_path $work;
    server {
        listen 127.0.0.1:$nginx_port backlog=4096 reuseport;
        root $root;${rate:+
        limit_rate $rate;}
    }
}
CONF
    nginx -c "$work/nginx.conf" -p "$work" &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && return 0
        sleep 0.1
    done
    echo "nginx did not start on 127.0.0.1:$nginx_port (see $work/error.log)" >&2
    return 1
}
