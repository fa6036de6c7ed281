# The update key pairs that the test builds are made with, sourced by scripts/test.sh.

# test_key_pair DIR NAME: makes the key pair DIR/NAME.key (the private key, PKCS#8 PEM as
# vorn-mkpackage --make-key-pair writes it) and DIR/NAME.key.pub (the base64 public key) with
# OpenSSL, unless both are there already, and prints the public key. Kept, so that a later run
# configures the same keys and recompiles nothing.
test_key_pair() {
    local key="$1/$2.key"
    if [ ! -s "$key" ] || [ ! -s "$key.pub" ]; then
        mkdir -p "$1"
        rm -f "$key" "$key.pub"
        (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
        openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 >"$key.pub.part"
        mv "$key.pub.part" "$key.pub"
    fi
    cat "$key.pub"
}
