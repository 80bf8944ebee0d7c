#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace gateway::testing_support {

// A certificate authority and the certificates the TLS tests and benchmarks need, made at run
// time with the openssl command in folder, so that no key is ever kept in the tree:
//   ca.pem             the test authority, which clients trust
//   gateway.pem/.key   the gateway, for localhost and 127.0.0.1, signed by ca
//   other.pem/.key     a gateway for other.example only, signed by ca (a name mismatch)
//   rogue.pem/.key     a gateway for localhost signed by an authority nobody trusts
//   client.pem/.key    a client, signed by ca
// EC P-256 keys: quick to make.
struct TestCertificates {
    explicit TestCertificates(const std::filesystem::path& where) : folder(where) {
        std::filesystem::create_directories(folder);
        run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -keyout ca.key -out ca.pem -subj /CN=gateway-test-ca");
        run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -keyout rogue-ca.key -out rogue-ca.pem -subj /CN=rogue-ca");
        issue("gateway", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "ca");
        issue("other", "other.example", "subjectAltName=DNS:other.example", "ca");
        issue("rogue", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "rogue-ca");
        issue("client", "test-client", "extendedKeyUsage=clientAuth", "ca");
    }

    std::string file(const std::string& name) const { return (folder / name).string(); }

    std::filesystem::path folder;

private:
    void run(const std::string& arguments) const {
        const std::string command =
            "cd '" + folder.string() + "' && openssl " + arguments + " >openssl.log 2>&1";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("openssl failed: " + arguments);
        }
    }

    void issue(const std::string& name, const std::string& commonName, const std::string& extension,
               const std::string& authority) const {
        std::ofstream(folder / (name + ".ext")) << extension << "\n";
        run("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
            ".key -out " + name + ".csr -subj /CN=" + commonName);
        run("x509 -req -days 2 -in " + name + ".csr -CA " + authority + ".pem -CAkey " + authority +
            ".key -CAcreateserial -out " + name + ".pem -extfile " + name + ".ext");
    }
};

}  // namespace gateway::testing_support
